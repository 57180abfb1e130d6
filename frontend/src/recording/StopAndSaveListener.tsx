import type { ReactNode } from "react";
import type { EventPayloads } from "@/bridge/catalogue";
import { useBridgeEvent } from "@/bridge/subscription";
import { useStopAndSave } from "./useStopAndSave";

// Runs the stop-and-save sequence when the back end reports a recording stopped outside
// the recording page ("recording-stop-complete"), with the event's payload as the save
// flag.
export function StopAndSaveListener({ children }: { children: ReactNode }) {
  const { handleRecordingStop } = useStopAndSave();
  useBridgeEvent<EventPayloads["recording-stop-complete"]>("recording-stop-complete", (e) => {
    void handleRecordingStop(e.payload !== false);
  });
  return <>{children}</>;
}
