import { PagePlaceholder } from "../PagePlaceholder";

export default function HomePage() {
  return <PagePlaceholder title="Velmora">Your meetings stay on this machine.</PagePlaceholder>;
}
