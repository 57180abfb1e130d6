import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialogHost } from "@/confirm/ConfirmDialogHost";
import { NO_HOST_TEXT, confirmDialog } from "@/confirm/confirmDialog";

function ask(options: Parameters<typeof confirmDialog>[0]) {
  let result!: Promise<boolean>;
  act(() => {
    result = confirmDialog(options);
  });
  return result;
}

describe("confirmDialog", () => {
  it("resolves true when confirmed, with the default labels", async () => {
    render(<ConfirmDialogHost />);
    const result = ask({ title: "Delete meeting?", description: "This cannot be undone." });
    expect(await screen.findByRole("alertdialog", { name: "Delete meeting?" })).toBeInTheDocument();
    expect(screen.getByText("This cannot be undone.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "OK" }));
    await expect(result).resolves.toBe(true);
    await vi.waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
  });

  it("resolves false when cancelled, with its own labels", async () => {
    render(<ConfirmDialogHost />);
    const result = ask({ title: "Discard?", confirmLabel: "Discard", cancelLabel: "Keep", destructive: true });
    const discard = await screen.findByRole("button", { name: "Discard" });
    expect(discard.className).toContain("bg-red-600");
    await userEvent.click(screen.getByRole("button", { name: "Keep" }));
    await expect(result).resolves.toBe(false);
  });

  it("resolves false on Escape", async () => {
    render(<ConfirmDialogHost />);
    const result = ask({ title: "Stop recording?" });
    await screen.findByRole("alertdialog");
    await userEvent.keyboard("{Escape}");
    await expect(result).resolves.toBe(false);
  });

  it("resolves an open request false when a newer one replaces it", async () => {
    render(<ConfirmDialogHost />);
    const first = ask({ title: "First?" });
    await screen.findByRole("alertdialog", { name: "First?" });
    const second = ask({ title: "Second?" });
    await expect(first).resolves.toBe(false);
    expect(await screen.findByRole("alertdialog", { name: "Second?" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "OK" }));
    await expect(second).resolves.toBe(true);
  });

  it("resolves false and logs without a host", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(confirmDialog({ title: "Anyone?" })).resolves.toBe(false);
    expect(log).toHaveBeenCalledWith(NO_HOST_TEXT);
  });

  it("resolves an open request false when its host goes away", async () => {
    const { unmount } = render(<ConfirmDialogHost />);
    const result = ask({ title: "Leaving?" });
    await screen.findByRole("alertdialog");
    unmount();
    await expect(result).resolves.toBe(false);
  });
});
