// The background recorder's settings on a fake bridge whose saves answer only when the
// test says: changes made while an earlier save is still out are neither lost nor
// undone when it returns.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { expect, it, vi } from "vitest";
import type { BackgroundRecordingSettings } from "@/bridge/records";
import { BackgroundRecorderSection } from "@/pages/settings/recordings/BackgroundRecorderSection";
import { DEFAULT_BACKGROUND_SETTINGS } from "@/pages/settings/recordings/backgroundBounds";
import { deferred, useFakeTransport } from "../support/fakeTransport";

function Section() {
  const [busy, setBusy] = useState(false);
  return <BackgroundRecorderSection busy={busy} setBusy={setBusy} />;
}

it("builds each save on the changes before it and keeps what is typed while a save is out", async () => {
  const stored: BackgroundRecordingSettings = { ...DEFAULT_BACKGROUND_SETTINGS, blocked_detection_apps: ["spotify"] };
  const answers: ReturnType<typeof deferred<null>>[] = [];
  const fake = useFakeTransport({
    get_background_recording_settings: () => stored,
    set_background_recording_settings: () => {
      const answer = deferred<null>();
      answers.push(answer);
      return answer.promise;
    },
  });
  const saved = () =>
    fake.calls.filter((c) => c.cmd === "set_background_recording_settings").map((c) => c.args.settings as BackgroundRecordingSettings);
  render(<Section />);
  const grace = screen.getByRole("spinbutton", { name: "Auto-stop grace period" }) as HTMLInputElement;
  const cooldown = screen.getByRole("spinbutton", { name: "Prompt cooldown" }) as HTMLInputElement;
  const blocked = screen.getByRole("textbox", { name: "Blocked audio apps" }) as HTMLTextAreaElement;
  await vi.waitFor(() => expect(blocked.value).toBe("spotify"));

  fireEvent.change(grace, { target: { value: "3" } });
  fireEvent.blur(grace);
  expect(grace.value).toBe("5");
  await vi.waitFor(() => expect(answers).toHaveLength(1));

  // Typed while the first save is out; its answer leaves the box as typed.
  fireEvent.change(cooldown, { target: { value: "120" } });
  await act(async () => answers[0].resolve(null));
  expect(cooldown.value).toBe("120");

  fireEvent.blur(cooldown);
  fireEvent.change(blocked, { target: { value: "spotify\nvlc" } });
  fireEvent.blur(blocked);
  // One save at a time, the next sent only once the one before has its answer.
  for (let i = 1; i <= 2; i++) {
    await vi.waitFor(() => expect(answers).toHaveLength(i + 1));
    expect(saved()).toHaveLength(i + 1);
    await act(async () => answers[i].resolve(null));
  }

  expect(saved().map((s) => [s.auto_stop_grace_seconds, s.prompt_cooldown_seconds, s.blocked_detection_apps])).toEqual([
    [5, 600, ["spotify"]],
    [5, 120, ["spotify"]],
    [5, 120, ["spotify", "vlc"]],
  ]);
  expect([grace.value, cooldown.value, blocked.value]).toEqual(["5", "120", "spotify\nvlc"]);
});
