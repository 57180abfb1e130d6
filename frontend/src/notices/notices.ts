// On-screen notices: short messages at the bottom centre of the window, coloured by
// kind. Pages call `toast.success`, `toast.error` or `toast.info` with a title and the
// options `description`, `action` ({label, onClick}), `duration` (milliseconds, or
// Infinity) and `id` (a notice with the same id replaces the earlier one).
export { toast } from "sonner";
