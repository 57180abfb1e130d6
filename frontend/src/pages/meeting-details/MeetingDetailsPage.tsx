import { PagePlaceholder } from "../PagePlaceholder";

export default function MeetingDetailsPage() {
  return <PagePlaceholder title="Meeting" />;
}
