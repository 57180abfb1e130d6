import { PagePlaceholder } from "../PagePlaceholder";

export default function SettingsPage() {
  return <PagePlaceholder title="Settings" />;
}
