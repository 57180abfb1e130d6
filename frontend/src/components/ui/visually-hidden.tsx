import { VisuallyHidden as VisuallyHiddenPrimitive } from "radix-ui";

// A label that screen readers read and nobody sees.
export const VisuallyHidden = VisuallyHiddenPrimitive.Root;
