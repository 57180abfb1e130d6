import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { navigate } from "wouter/use-browser-location";
import { NOT_FOUND_TITLE } from "@/pages/not-found/NotFoundPage";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const GREETING = /^Good (morning|afternoon|evening)\.$/;

function address() {
  return window.location.pathname + window.location.search;
}

describe("routes", () => {
  it.each([
    // requested address, document the server sent, heading shown, address afterwards
    ["/Settings", "home", GREETING, "/"],
    ["/no/such/page", "home", GREETING, "/"],
    ["/settings/", "settings", "Settings", "/settings/"],
    ["/settings.html?tab=General", "settings", "Settings", "/settings.html?tab=General"],
    // No meeting "m1" is stored: the meeting page says so.
    ["/meeting-details?id=m1&source=recording", "meeting-details", "Failed to load meeting details", "/meeting-details?id=m1&source=recording"],
  ] as const)("a full load of %s with the %s document shows %s at %s", async (requested, page, heading, after) => {
    useMainWindowBackend();
    loadPage(requested, page);
    expect(await screen.findByRole("heading", { name: heading })).toBeInTheDocument();
    expect(address()).toBe(after);
  });

  it("a full load of /404 shows the not-found page with its title", async () => {
    useMainWindowBackend();
    loadPage("/404", "not-found");
    expect(await screen.findByText("This page could not be found.")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "404" })).toBeInTheDocument();
    expect(document.title).toBe(NOT_FOUND_TITLE);
    expect(address()).toBe("/404");
  });

  it("an in-page move to a path without a page shows the not-found page inside the frame", async () => {
    const fake = useMainWindowBackend();
    document.title = "Velmora";
    loadPage("/", "home");
    await screen.findByRole("heading", { name: GREETING });
    act(() => navigate("/Settings"));
    expect(await screen.findByText("This page could not be found.")).toBeInTheDocument();
    expect(document.title).toBe(NOT_FOUND_TITLE);
    expect(document.querySelector(".vl-not-found")).not.toBeNull();
    act(() => navigate("/settings/"));
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(document.title).toBe("Velmora");
    // The frame stayed: its start-up calls were made once, at the load (the onboarding
    // status twice: once by the gate, once by the onboarding state).
    for (const [cmd, times] of [
      ["get_secure_storage_status", 1],
      ["get_onboarding_status", 2],
      ["api_get_model_config", 1],
    ] as const) {
      expect(fake.commandNames().filter((c) => c === cmd)).toEqual(Array(times).fill(cmd));
    }
  });
});
