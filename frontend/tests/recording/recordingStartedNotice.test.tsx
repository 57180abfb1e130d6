// The notice after a recording started keeps its title, "🔴 Recording Started", and draws
// the red dot from the icon set (a desktop without a colour-emoji font shows the
// character as an empty box).
import { render, screen, waitFor } from "@testing-library/react";
import { Toaster } from "sonner";
import { expect, it } from "vitest";
import { showRecordingStartedNotice } from "@/pages/recording/recordingStartedNotice";
import { useFakeTransport } from "../support/fakeTransport";

it("titles the notice with the red dot drawn as an icon", async () => {
  useFakeTransport({ "plugin:store|get": () => null });
  render(<Toaster />);
  await showRecordingStartedNotice();
  const title = await waitFor(() => {
    const found = document.querySelector("[data-title]");
    if (!found) throw new Error("no notice yet");
    return found;
  });
  expect(title.textContent).toBe("🔴 Recording Started");
  expect(title.querySelector('svg[data-glyph="red-dot"]')).not.toBeNull();
  // The character is there for assistive technology only.
  expect(title.querySelector(".sr-only")?.textContent).toBe("🔴");
  expect(screen.getByText("Inform all participants this meeting is being recorded.")).toBeInTheDocument();
});
