// The template editor's check by the back end: each edit is validated once the typing
// pauses, and when checks overlap, only the answer for the latest edit sets the error
// line and with it whether the template can be saved.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TEMPLATE_VALIDATION_DELAY_MS } from "@/config";
import { TemplateEditor } from "@/templates/TemplateEditor";
import { newTemplate } from "@/templates/templateForm";
import { deferred, useFakeTransport } from "../support/fakeTransport";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

type Held = ReturnType<typeof deferred<unknown>>;

// The editor on a back end that holds each check's answer, by the template's name.
function openEditor() {
  const held = new Map<string, Held>();
  const fake = useFakeTransport({
    api_validate_template: ({ templateJson }) => {
      const answer = deferred<unknown>();
      held.set(JSON.parse(String(templateJson)).name, answer);
      return answer.promise;
    },
  });
  render(<TemplateEditor subject={{ template: newTemplate(), id: null }} takenIds={[]} onClose={() => {}} onSaved={() => {}} />);
  const rename = async (name: string) => {
    fireEvent.change(screen.getByLabelText("Name", { exact: true }), { target: { value: name } });
    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
  };
  const answer = async (name: string, give: (held: Held) => void) => {
    give(held.get(name)!);
    await act(() => vi.runAllTimersAsync());
  };
  const save = () => screen.getByRole("button", { name: "Save template" });
  // An edit whose check has not gone out yet (the typing has not paused).
  const type = (name: string) => fireEvent.change(screen.getByLabelText("Name", { exact: true }), { target: { value: name } });
  // An answer that arrives before the next check goes out.
  const answerNow = async (name: string, give: (held: Held) => void) => {
    await act(async () => give(held.get(name)!));
  };
  return { fake, rename, answer, save, type, answerNow };
}

describe("validation while editing", () => {
  it("keeps the verdict on the latest edit when an older check answers last", async () => {
    const { fake, rename, answer, save } = openEditor();
    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
    await answer("New template", (held) => held.resolve("ok"));
    await rename("%%%");
    await rename("Weekly sync");
    expect(fake.commandNames().filter((c) => c === "api_validate_template")).toHaveLength(3);

    await answer("Weekly sync", (held) => held.resolve("ok"));
    await answer("%%%", (held) => held.reject("Template name must contain a letter"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(save()).toBeEnabled();
  });

  it("keeps a refusal of the latest edit when an older check's approval answers last", async () => {
    const { rename, answer, save } = openEditor();
    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
    await rename("%%%");
    await answer("%%%", (held) => held.reject("Template name must contain a letter"));
    expect(screen.getByRole("alert")).toHaveTextContent("Template name must contain a letter");

    await answer("New template", (held) => held.resolve("ok"));
    expect(screen.getByRole("alert")).toHaveTextContent("Template name must contain a letter");
    expect(save()).toBeDisabled();
  });

  it("drops an older check's answer that comes while the latest edit still waits to be checked", async () => {
    const { fake, answer, save, type, answerNow } = openEditor();
    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
    await answer("New template", (held) => held.resolve("ok"));
    // "%%%" is checked; while its answer is out the name becomes "Weekly sync", whose
    // check goes out only once the typing pauses. The refusal of "%%%" arrives before.
    type("%%%");
    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
    type("Weekly sync");
    await answerNow("%%%", (held) => held.reject("Template name must contain a letter"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(save()).toBeEnabled();

    await act(() => vi.advanceTimersByTimeAsync(TEMPLATE_VALIDATION_DELAY_MS));
    expect(fake.commandNames().filter((c) => c === "api_validate_template")).toHaveLength(3);
    await answer("Weekly sync", (held) => held.resolve("ok"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(save()).toBeEnabled();
  });
});
