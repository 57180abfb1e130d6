// Whether the main window shows the shell or the onboarding flow: asked once per page
// load. Until the answer arrives the window shows only its canvas, so neither flashes.
import { useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";

export type GateState = "checking" | "onboarding" | "shell";

// The shell only when onboarding is completed; a null answer or a failing call means
// onboarding.
export function useOnboardingGate(): GateState {
  const [state, setState] = useState<GateState>("checking");
  useEffect(() => {
    let live = true;
    call("get_onboarding_status").then(
      (status) => live && setState(status?.completed === true ? "shell" : "onboarding"),
      (error) => {
        console.error("[Layout] Failed to check onboarding status:", errorText(error));
        if (live) setState("onboarding");
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}
