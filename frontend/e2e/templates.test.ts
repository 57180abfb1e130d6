// Summary instructions and templates on the settings page against a real test host:
// the prompt's default rule, ids of duplicates and new templates, the column and header
// rules of the editor, the default template, and import and export through the test
// host's file dialog.
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";

const LOAD = { timeout: scaled(15_000) };

let session: Session;
let current: WatchedPage;
let scratch: string;

interface ListItem {
  id: string;
  name: string;
}
interface Section {
  title: string;
  format: string;
  columns?: string[];
  item_format?: string;
}

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-templates-"));
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/settings?tab=summaryModels", { colorScheme: "light" });
  await current.page.locator("[data-template-list] [data-template]").first().waitFor(LOAD);
});

afterAll(async () => {
  await session?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const ids = async () => ((await session.invoke("api_list_templates")) as ListItem[]).map((t) => t.id);
const stored = async (id: string) =>
  JSON.parse(((await session.invoke("api_get_template_json", { templateId: id })) as { json: string }).json) as {
    name: string;
    sections: Section[];
    header?: unknown;
  };
const row = (page: Page, id: string) => page.locator(`[data-template="${id}"]`);
const editor = (page: Page) => page.locator("[data-template-editor]");

async function saveEditor(page: Page) {
  const save = editor(page).getByRole("button", { name: "Save template" });
  // The editor validates 400 ms after the last change; Save waits for a clean answer.
  await expect.poll(() => save.isEnabled(), LOAD).toBe(true);
  await save.click();
  await editor(page).waitFor({ state: "detached" });
}

describe("summary instructions", () => {
  it("stores an edited prompt, and a prompt equal to the default after trimming as no custom prompt", async () => {
    const { page } = current;
    const area = page.getByRole("textbox", { name: "Summary instructions" });
    const badge = page.locator("[data-prompt-badge]");
    await expect.poll(() => area.inputValue(), LOAD).not.toBe("");
    const defaultText = await area.inputValue();
    expect(await badge.textContent()).toBe("Default");

    await area.fill(`${defaultText}\nAlways answer in French.`);
    await page.getByRole("button", { name: "Save prompt" }).click();
    await page.getByText("Summary prompt saved").first().waitFor();
    expect(await badge.textContent()).toBe("Customized");
    expect(((await session.invoke("api_get_summary_prompt_config")) as { customPrompt: string }).customPrompt).toContain("French");

    await area.fill(`  ${defaultText}\n\n`);
    await page.getByRole("button", { name: "Save prompt" }).click();
    await page.getByText("Summary prompt matches the default").first().waitFor();
    expect(await badge.textContent()).toBe("Default");
    expect(await session.invoke("api_get_summary_prompt_config")).toMatchObject({ customPrompt: null });
    expect(await area.inputValue()).toBe(defaultText);
  });

  it("shows its Default badge beside the heading, not at the start of the description", async () => {
    const { page } = current;
    const badge = page.locator("[data-prompt-badge]");
    const heading = page.getByRole("heading", { name: "Summary instructions", level: 2 });
    await expect.poll(() => badge.textContent(), LOAD).toBe("Default");
    const b = (await badge.boundingBox())!;
    const h = (await heading.boundingBox())!;
    // On the heading's line, to its right.
    expect(b.x).toBeGreaterThanOrEqual(h.x + h.width);
    expect(b.y + b.height / 2).toBeGreaterThan(h.y);
    expect(b.y + b.height / 2).toBeLessThan(h.y + h.height);
    const description = page.getByText("This is the exact system prompt sent to the AI", { exact: false });
    expect(await description.evaluate((el) => el.querySelector("[data-prompt-badge]"))).toBeNull();
    expect(((await description.boundingBox())!).y).toBeGreaterThanOrEqual(h.y + h.height);
  });
});

describe("the template editor", () => {
  it("saves duplicates as _copy, then _copy_2", async () => {
    const { page } = current;
    for (const expected of ["standard_meeting_notes_copy", "standard_meeting_notes_copy_2"]) {
      await row(page, "standard_meeting").getByRole("button", { name: "Duplicate template" }).click();
      await editor(page).getByRole("heading", { name: "New template" }).waitFor();
      expect(await editor(page).getByLabel("Name", { exact: true }).inputValue()).toBe("Standard Meeting Notes (copy)");
      await saveEditor(page);
      await row(page, expected).waitFor(LOAD);
      await row(page, expected).getByText("Custom", { exact: true }).waitFor();
    }
    expect(await ids()).toEqual(expect.arrayContaining(["standard_meeting_notes_copy", "standard_meeting_notes_copy_2"]));
  });

  it("names a template of symbols custom_template; columns stop at eight and lose their pipes; blank header labels give no header", async () => {
    const { page } = current;
    await page.getByRole("button", { name: "New template" }).click();
    await editor(page).getByLabel("Name", { exact: true }).fill("%%% !!! ###");

    await editor(page).getByText("Header block").click();
    await editor(page).getByRole("button", { name: "Add field" }).click();
    await editor(page).getByLabel("Value").fill("{{date}}");

    await editor(page).getByRole("combobox", { name: "Format" }).click();
    await page.getByRole("option", { name: "Table" }).click();
    const add = editor(page).getByLabel("Add column");
    for (const name of ["A|1", "B", "C", "D", "E", "F", "G", "H"]) {
      await add.fill(name);
      await add.press("Enter");
    }
    expect(await editor(page).locator("[data-column]").allTextContents()).toEqual(["A1", "B", "C", "D", "E", "F", "G", "H"]);
    expect(await editor(page).getByLabel("Add column").count()).toBe(0);
    await screenshot(page, "53-template-editor-light");
    await saveEditor(page);
    await row(page, "custom_template").waitFor(LOAD);
    const saved = await stored("custom_template");
    expect(saved.sections[0]).toMatchObject({ format: "table", columns: ["A1", "B", "C", "D", "E", "F", "G", "H"] });
    expect(saved.sections[0].item_format?.startsWith("| **A1** | **B** |")).toBe(true);
    expect(saved.header).toBeUndefined();
  });

  it("keeps its buttons and error line in view in a template too long for the window", async () => {
    const { page } = current;
    await page.getByRole("button", { name: "New template" }).click();
    const dialog = editor(page);
    await dialog.getByRole("heading", { name: "New template" }).waitFor();
    try {
      await longEditor(page, dialog);
    } finally {
      // Closed also after a failure, so the next tests find the list.
      if (await dialog.count()) await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  });

  async function longEditor(page: Page, dialog: ReturnType<typeof editor>) {
    for (let i = 0; i < 10; i += 1) await dialog.getByRole("button", { name: "Add section" }).click();
    await dialog.getByLabel("Name", { exact: true }).fill("");
    await dialog.getByText("Template name cannot be empty").waitFor(LOAD);
    // Scrolls whatever part of the editor scrolls (the form; the whole dialog before).
    const scrollTo = (end: boolean) =>
      dialog.evaluate((root, toEnd) => {
        const scroller = [root, ...root.querySelectorAll("*")].find((el) => el.scrollHeight > el.clientHeight + 100);
        if (!scroller) throw new Error("nothing in the editor scrolls");
        scroller.scrollTo(0, toEnd ? scroller.scrollHeight : 0);
      }, end);
    const inView = async (where: string) => {
      const frame = (await dialog.boundingBox())!;
      expect(frame.y, where).toBeGreaterThanOrEqual(0);
      expect(frame.y + frame.height, where).toBeLessThanOrEqual(800);
      for (const part of [
        dialog.getByRole("button", { name: "Save template" }),
        dialog.getByRole("button", { name: "Cancel" }),
        dialog.getByText("Template name cannot be empty"),
        dialog.getByRole("heading", { name: "New template" }),
      ]) {
        const box = (await part.boundingBox())!;
        expect(box.y, where).toBeGreaterThanOrEqual(frame.y);
        expect(box.y + box.height, where).toBeLessThanOrEqual(frame.y + frame.height);
      }
    };
    await scrollTo(false);
    await inView("scrolled to the top");
    await scrollTo(true);
    await inView("scrolled to the end");
    expect(await dialog.getByRole("button", { name: "Save template" }).isDisabled()).toBe(true);
    await screenshot(page, "67-template-editor-long");
    await dialog.getByRole("button", { name: "Cancel" }).click();
  }

  it("a table turned into a list loses its columns and row format", async () => {
    const { page } = current;
    await row(page, "custom_template").getByRole("button", { name: "Edit template" }).click();
    await editor(page).getByRole("heading", { name: "Edit template" }).waitFor();
    await editor(page).getByRole("combobox", { name: "Format" }).click();
    await page.getByRole("option", { name: "List" }).click();
    await saveEditor(page);
    await expect.poll(async () => (await stored("custom_template")).sections[0].format, LOAD).toBe("list");
    const section = (await stored("custom_template")).sections[0];
    expect(section.columns).toBeUndefined();
    expect(section.item_format).toBeUndefined();
  });
});

describe("default, import, export and delete", () => {
  it("deleting the custom template that is the default clears the default", async () => {
    const { page } = current;
    await page.getByRole("combobox", { name: "Default template" }).click();
    await page.getByRole("option", { name: "%%% !!! ###" }).click();
    await page.getByText("Default template saved").first().waitFor();
    expect(await session.invoke("api_get_summary_prompt_config")).toMatchObject({ defaultTemplateId: "custom_template" });

    await row(page, "custom_template").getByRole("button", { name: "Delete template" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await row(page, "custom_template").waitFor({ state: "detached" });
    await expect.poll(() => session.invoke("api_get_summary_prompt_config"), LOAD).toMatchObject({ defaultTemplateId: null });
    expect(await page.getByRole("combobox", { name: "Default template" }).textContent()).toContain("Standard Meeting Notes");
  });

  it("shows the back end's size text for an import over 256 KB", async () => {
    const { page } = current;
    const big = join(scratch, "big.json");
    await writeFile(big, JSON.stringify({ name: "Big", description: "x".repeat(300 * 1024), sections: [] }));
    await session.invoke("testhost_queue_file_dialog_answer", { path: big });
    await page.getByRole("button", { name: "Import from file" }).click();
    await page.getByText("Could not import that file").first().waitFor();
    await page.getByText("That file is too large to be a template (limit 256 KB)").first().waitFor();
  });

  it("exports a template to the chosen file", async () => {
    const { page } = current;
    const target = join(scratch, "exported.json");
    await session.invoke("testhost_queue_file_dialog_answer", { path: target });
    await row(page, "standard_meeting").getByRole("button", { name: "Export template to a file" }).click();
    await page.getByText('Template "Standard Meeting Notes" exported').first().waitFor(LOAD);
    expect(existsSync(target)).toBe(true);
    expect(JSON.parse(await readFile(target, "utf8")).name).toBe("Standard Meeting Notes");
    expect(current.problems).toEqual([]);
  });
});
