import { act, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../support/fakeTransport";
import { COMPLETED_ONBOARDING, useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";
// Loaded up front: moving to the settings page then waits on its render only, not on its
// module's first load, which a busy machine makes slower than the find's wait.
import "@/pages/settings/SettingsPage";

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

const shell = () => document.querySelector("[data-shell]");
const onboarding = () => document.querySelector("[data-onboarding]");

describe("the onboarding gate", () => {
  it.each([
    ["completed", () => COMPLETED_ONBOARDING, "shell"],
    ["not completed", () => ({ ...COMPLETED_ONBOARDING, completed: false, current_step: 2 }), "onboarding"],
    ["null (first launch)", () => null, "onboarding"],
  ])("shows the %s status as the %s", async (_name, answer, shown) => {
    useMainWindowBackend({ get_onboarding_status: answer });
    loadPage("/", "home");
    await settle();
    expect(shell() !== null).toBe(shown === "shell");
    expect(onboarding() !== null).toBe(shown === "onboarding");
  });

  it("shows onboarding when the check fails, and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useMainWindowBackend({
      get_onboarding_status: () => {
        throw "Failed to access store: expected value at line 1 column 1";
      },
    });
    loadPage("/settings", "settings");
    await settle();
    expect(onboarding()).not.toBeNull();
    expect(shell()).toBeNull();
    expect(log).toHaveBeenCalledWith(
      "[Layout] Failed to check onboarding status:",
      "Failed to access store: expected value at line 1 column 1",
    );
  });

  it("shows neither until the answer arrives, while the shared services already load", async () => {
    const answer = deferred<unknown>();
    const fake = useMainWindowBackend({ get_onboarding_status: () => answer.promise });
    loadPage("/", "home");
    await settle();
    expect(shell()).toBeNull();
    expect(onboarding()).toBeNull();
    expect(fake.commandNames()).toEqual(expect.arrayContaining(["get_recording_state", "api_get_meetings", "get_secure_storage_status"]));
    answer.resolve(COMPLETED_ONBOARDING);
    expect(await screen.findByRole("navigation", { name: "Main" })).toBeInTheDocument();
  });

  it("keeps the sidebar while moving between pages", async () => {
    useMainWindowBackend();
    loadPage("/", "home");
    await settle();
    const sidebar = document.querySelector("[data-sidebar]");
    expect(sidebar).not.toBeNull();
    act(() => screen.getByRole("link", { name: "Settings" }).click());
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
    act(() => screen.getByRole("link", { name: "Home" }).click());
    await screen.findByRole("radiogroup", { name: "Color theme" });
    expect(document.querySelector("[data-sidebar]")).toBe(sidebar);
  });
});
