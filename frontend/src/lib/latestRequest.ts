// Keeps the answers of requests that may come back out of order from overwriting newer
// ones: a view that sends a request per keystroke (or per change) applies an answer only
// while its request is still the latest.
import { useRef } from "react";

export class LatestRequest {
  private latest = 0;

  // Starts a request; the returned check is true until the next `begin` or `cancel`.
  begin(): () => boolean {
    const mine = ++this.latest;
    return () => mine === this.latest;
  }

  // No request running now is the latest any more (the view has moved on without one).
  cancel(): void {
    this.latest++;
  }
}

// One `LatestRequest` for the life of the component.
export function useLatestRequest(): LatestRequest {
  const latest = useRef<LatestRequest | null>(null);
  latest.current ??= new LatestRequest();
  return latest.current;
}
