// The summary model panel on the settings page against a real test host, with the
// page tests' own Ollama and OpenAI-compatible servers on 127.0.0.1. Hosted model
// lists cannot be reached here; the panel shows their fixed lists.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ENDPOINT_CHECK_DELAY_MS } from "../src/config";
import { writeStandinManifest } from "../tests/support/speechModels";
import { scaled } from "../tests/support/timeScale";
import { type WatchedPage, screenshot } from "./support/browser";
import { type FakeOllama, startFakeOllama } from "./support/fakeOllama";
import { type FakeOpenAI, startFakeOpenAI } from "./support/fakeOpenAI";
import { type Session, startSession } from "./support/session";

const LOAD = { timeout: scaled(15_000) };
const SECRET = "sk-test-4b1d9c0e";

let session: Session;
let scratch: string;
let ollamaA: FakeOllama;
let ollamaB: FakeOllama;
let openai: FakeOpenAI;
let current: WatchedPage;
// Every answer the page received from the back end, as text.
const answers: string[] = [];

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "velmora-summary-model-"));
  ollamaA = await startFakeOllama([
    { name: "llama3.2:latest", size: 2_019_393_189 },
    { name: "qwen2.5:0.5b", size: 397_821_319 },
  ]);
  ollamaB = await startFakeOllama([{ name: "mistral:7b", size: 4_113_301_824 }]);
  openai = await startFakeOpenAI(["fake-model"]);
  session = await startSession({ args: ["--manifest", await writeStandinManifest(scratch)] });
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
  current = await session.open("/settings?tab=summaryModels", { colorScheme: "light" });
  current.page.on("response", async (response) => {
    if (new URL(response.url()).pathname === "/invoke") answers.push(await response.text().catch(() => ""));
  });
  await panel(current.page).waitFor();
});

afterAll(async () => {
  await session?.stop();
  await Promise.all([ollamaA?.close(), ollamaB?.close(), openai?.close()]);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const panel = (page: Page) => page.locator("[data-summary-model-panel]");
const saveButton = (page: Page) => panel(page).getByRole("button", { name: "Save", exact: true });
const modelValue = (page: Page) => panel(page).locator("[data-model-box-value]").textContent();

async function chooseProvider(page: Page, label: string) {
  await page.getByRole("combobox", { name: "Provider" }).click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

async function pickModel(page: Page, model: string) {
  await page.getByRole("button", { name: "Model" }).click();
  await page.getByPlaceholder("Search models...").fill(model);
  await page.getByRole("option", { name: model, exact: true }).click();
}

describe("hosted providers", () => {
  it("brings back the model last used with a provider", async () => {
    const { page } = current;
    await chooseProvider(page, "OpenAI");
    await pickModel(page, "gpt-4o");
    await chooseProvider(page, "Claude");
    await expect.poll(() => modelValue(page)).not.toBe("gpt-4o");
    await chooseProvider(page, "OpenAI");
    await expect.poll(() => modelValue(page)).toBe("gpt-4o");
  });

  it("saves only with a key; the stored key is never shown or answered again; Clear key removes it", async () => {
    const { page } = current;
    const keyField = page.getByLabel("API key", { exact: true });
    expect(await saveButton(page).isDisabled()).toBe(true);
    await page.getByText("No stored key configured").waitFor();
    await keyField.fill(SECRET);
    expect(await saveButton(page).isEnabled()).toBe(true);
    await saveButton(page).click();
    await page.getByText("Model settings saved successfully").first().waitFor();
    await expect.poll(() => session.invoke("api_get_provider_key_statuses"), LOAD).toMatchObject({ openai: true });
    expect(await session.invoke("api_get_model_config")).toMatchObject({ provider: "openai", model: "gpt-4o" });
    expect(await keyField.inputValue()).toBe("");
    expect(await keyField.getAttribute("placeholder")).toBe("Configured — enter a new key to replace");
    await page.getByText("Stored key configured").waitFor();
    await screenshot(page, "53-summary-openai-light");

    await page.reload();
    await page.getByText("Stored key configured").waitFor(LOAD);
    expect(await page.getByLabel("API key", { exact: true }).inputValue()).toBe("");
    expect(answers.filter((text) => text.includes(SECRET))).toEqual([]);

    await panel(page).getByRole("button", { name: "Clear key" }).click();
    await page.getByText("Stored API key cleared").first().waitFor();
    await page.getByText("No stored key configured").waitFor();
    expect(await session.invoke("api_get_provider_key_statuses")).toMatchObject({ openai: false });
    expect(await saveButton(page).isDisabled()).toBe(true);
  });
});

describe("a save the back end refuses", () => {
  // A test host of its own, without a Secret Service on its session bus: it cannot store
  // a key.
  let keyless: Session | null = null;
  afterAll(async () => {
    await keyless?.stop();
  });

  it("keeps the typed key and the provider, and shows no stored key", async () => {
    keyless = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmora-no-bus" } });
    await keyless.invoke("initialize_fresh_database");
    await keyless.invoke("onboarding_skip_models");
    const { page, problems } = await keyless.open("/settings?tab=summaryModels", { colorScheme: "light" });
    await panel(page).waitFor(LOAD);
    await chooseProvider(page, "OpenAI");
    await expect.poll(() => modelValue(page)).not.toBe("Select model...");
    const model = await modelValue(page);
    const keyField = page.getByLabel("API key", { exact: true });
    await keyField.fill(SECRET);
    await saveButton(page).click();
    await page.getByText("Failed to save model settings").first().waitFor(LOAD);
    expect(await page.getByText("Model settings saved successfully").count()).toBe(0);
    expect(await keyless.invoke("api_get_provider_key_statuses")).toMatchObject({ openai: false });

    expect(await keyField.inputValue()).toBe(SECRET);
    expect(await keyField.getAttribute("placeholder")).toBe("Enter your API key");
    await panel(page).getByText("No stored key configured").waitFor();
    expect(await panel(page).getByText("Stored key configured", { exact: true }).count()).toBe(0);
    expect(await panel(page).getByRole("button", { name: "Clear key" }).count()).toBe(0);
    expect(await panel(page).getAttribute("data-provider")).toBe("openai");
    expect(await modelValue(page)).toBe(model);
    // The typed key can be saved again as it stands.
    expect(await saveButton(page).isEnabled()).toBe(true);
    await screenshot(page, "53-summary-openai-save-refused-light");
    expect(problems).toEqual([]);
  });
});

describe("Ollama", () => {
  // Stores provider "ollama" with `model` and `endpoint` (null: the local server) behind the page's back.
  const storeOllama = (model: string, endpoint: string | null) =>
    session.invoke("api_save_model_config", {
      provider: "ollama",
      model,
      whisperModel: "large-v3",
      apiKey: null,
      ollamaEndpoint: endpoint,
    });
  const endpointField = (page: Page) => page.getByLabel("Ollama endpoint");
  const listed = (page: Page) =>
    page.locator("[data-ollama-model]").evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset.ollamaModel));

  it("marks an ftp endpoint invalid after half a second and refuses to fetch or save it", async () => {
    const { page } = current;
    await chooseProvider(page, "Ollama");
    // Chosen, Ollama is asked for its models at the default address, where no server
    // runs: once that answer is in, the endpoint fold-out opens by itself (a click of ours
    // landing after it would close it again).
    await page.getByRole("button", { name: "Local/LAN endpoint (optional)", expanded: true }).waitFor();
    // The page notes when the text went in and when the field was first marked invalid.
    await endpointField(page).evaluate((field) => {
      const times: { typed?: number; invalid?: number } = {};
      (window as unknown as { __endpointTimes: typeof times }).__endpointTimes = times;
      field.addEventListener("input", () => (times.typed ??= performance.now()));
      new MutationObserver(() => {
        if (field.getAttribute("data-endpoint-check") === "invalid") times.invalid ??= performance.now();
      }).observe(field, { attributes: true, attributeFilter: ["data-endpoint-check"] });
    });
    await endpointField(page).fill("ftp://127.0.0.1:11434");
    await expect.poll(() => endpointField(page).getAttribute("data-endpoint-check")).toBe("invalid");
    const times = await page.evaluate(() => (window as unknown as { __endpointTimes: { typed: number; invalid: number } }).__endpointTimes);
    // Not before the half second (the page's clock reads in steps of a tenth of a millisecond).
    expect(times.invalid - times.typed).toBeGreaterThanOrEqual(ENDPOINT_CHECK_DELAY_MS - 1);
    await panel(page).getByRole("button", { name: "Fetch models" }).click();
    await panel(page).getByText("Invalid Ollama endpoint URL. Must start with http:// or https://").waitFor();
    expect(await saveButton(page).isDisabled()).toBe(true);
  });

  it("fetches each endpoint's list and shows a fetched endpoint's list again at once from the cache", async () => {
    const { page } = current;
    await endpointField(page).fill(ollamaA.url);
    await panel(page).getByRole("button", { name: "Fetch models" }).click();
    await expect.poll(() => listed(page), LOAD).toEqual(["llama3.2:latest", "qwen2.5:0.5b"]);
    await page.locator('[data-ollama-model="qwen2.5:0.5b"]').click();
    expect(await saveButton(page).isEnabled()).toBe(true);

    await endpointField(page).fill(ollamaB.url);
    await panel(page).getByText('Endpoint changed. Click "Fetch models" to load models from the new endpoint before saving.').waitFor();
    expect(await saveButton(page).isDisabled()).toBe(true);
    await panel(page).getByRole("button", { name: "Fetch models" }).click();
    await expect.poll(() => listed(page), LOAD).toEqual(["mistral:7b"]);

    const asked = ollamaA.requests.length;
    await endpointField(page).fill(ollamaA.url);
    expect(await listed(page)).toEqual(["llama3.2:latest", "qwen2.5:0.5b"]);
    expect(await saveButton(page).isEnabled()).toBe(true);
    expect(ollamaA.requests.length).toBe(asked);

    await page.getByLabel("Search Ollama models").fill("load");
    expect(await listed(page)).toEqual(["qwen2.5:0.5b"]);
    await page.getByLabel("Search Ollama models").fill("");

    await saveButton(page).click();
    await page.getByText("Model settings saved successfully").first().waitFor();
    const stored = (await session.invoke("api_get_model_config")) as { provider: string; model: string; ollamaEndpoint: string };
    expect(stored).toMatchObject({ provider: "ollama", model: "qwen2.5:0.5b" });
    expect(stored.ollamaEndpoint.replace(/\/$/, "")).toBe(ollamaA.url);
  });

  it("shows the last fetched endpoint's list again when it is typed back, at once, key by key or after one key and Backspace", async () => {
    await storeOllama("qwen2.5:0.5b", ollamaA.url);
    const { page } = current;
    // Afresh on the stored server A: its list is the last fetched and the only one cached.
    await page.reload();
    const models = ["llama3.2:latest", "qwen2.5:0.5b"];
    await expect.poll(() => listed(page), LOAD).toEqual(models);
    await panel(page).getByRole("button", { name: "Local/LAN endpoint (optional)" }).click();
    const field = endpointField(page);
    // The endpoint as stored (the back end may end it with a slash).
    const a = await field.inputValue();
    expect(a.replace(/\/$/, "")).toBe(ollamaA.url);
    const asked = ollamaA.requests.length;
    const typedBack = async (how: string) => {
      expect(await listed(page), how).toEqual(models);
      expect(await saveButton(page).isEnabled(), how).toBe(true);
      const notices = panel(page).getByText(/No models found|Endpoint changed/);
      expect(await notices.count(), how).toBe(0);
    };
    const left = async (how: string) => {
      expect(await listed(page), how).toEqual([]);
      expect(await saveButton(page).isDisabled(), how).toBe(true);
    };

    await field.fill(ollamaB.url);
    await left("another server, not fetched");
    await field.fill(a);
    await typedBack("typed back at once");

    await field.fill("");
    await field.pressSequentially(a);
    await typedBack("typed back key by key");

    await field.press("End");
    await field.press("x");
    await left("one key more");
    await screenshot(page, "53-summary-ollama-endpoint-changed-light");
    await field.press("Backspace");
    await typedBack("that key taken back");
    await screenshot(page, "53-summary-ollama-endpoint-typed-back-light");
    expect(ollamaA.requests.length).toBe(asked);
  });

  it("shows the not-installed notice for an unreachable server without an Ollama program", async () => {
    const { page } = current;
    await endpointField(page).fill("http://127.0.0.1:9");
    await panel(page).getByRole("button", { name: "Fetch models" }).click();
    await panel(page).locator("[data-ollama-missing]").waitFor(LOAD);
    await panel(page).getByText(/not in PATH/).waitFor();
    await panel(page).getByRole("button", { name: "Download Ollama" }).waitFor();
  });

  it("with the stored server down, shows Fetch models beside its notice and saves the stored model as it is", async () => {
    await storeOllama("llama3.2:latest", "http://127.0.0.1:9");
    const { page } = current;
    await page.reload();
    await panel(page).locator("[data-ollama-missing]").waitFor(LOAD);
    // The notice asks for "Fetch models": the fold-out holding it has opened.
    const fetch = panel(page).getByRole("button", { name: "Fetch models" });
    await fetch.waitFor({ state: "visible" });
    expect(await endpointField(page).inputValue()).toMatch(/^http:\/\/127\.0\.0\.1:9\/?$/);
    await screenshot(page, "67-summary-ollama-down");
    // Keeping the stored server and model needs no fetch.
    expect(await saveButton(page).isEnabled()).toBe(true);
    await saveButton(page).click();
    await page.getByText("Model settings saved successfully").first().waitFor();
    expect(await session.invoke("api_get_model_config")).toMatchObject({ provider: "ollama", model: "llama3.2:latest" });
    // Another endpoint still has to be fetched first.
    await endpointField(page).fill("http://127.0.0.1:10");
    expect(await saveButton(page).isDisabled()).toBe(true);
  });

  // Opens the panel afresh on the local server (the fake on Ollama's own port, without
  // models), where the recommended pull is offered; null when that port is taken.
  async function onLocalServer(): Promise<FakeOllama | null> {
    const local = await startFakeOllama([], 11434).catch(() => null);
    if (!local) return null;
    await storeOllama("", null);
    await current.page.reload();
    return local;
  }
  const recommended = (page: Page) => panel(page).getByRole("button", { name: /gemma3:1b/ });

  it("pulls the recommended model from the local server and lists it when the pull ends", async (context) => {
    const local = await onLocalServer();
    if (!local) return context.skip("port 11434 is taken on this machine");
    try {
      const { page } = current;
      const pull = panel(page).getByRole("button", { name: "Download gemma3:1b (Recommended, ~800MB)" });
      await pull.waitFor(LOAD);
      await pull.click();
      await local.pullStarted("gemma3:1b");
      local.finishPull("gemma3:1b");
      await expect.poll(() => listed(page), LOAD).toEqual(["gemma3:1b"]);
      expect(local.requests.filter((r) => r === "POST /api/pull")).toHaveLength(1);
    } finally {
      await local.close();
    }
  });

  // The pull's progress comes from the main window's Ollama download tracker.
  it(
    "shows the running pull's progress",
    async (context) => {
      const local = await onLocalServer();
      if (!local) return context.skip("port 11434 is taken on this machine");
      try {
        const { page } = current;
        await recommended(page).waitFor(LOAD);
        await recommended(page).click();
        await local.pullStarted("gemma3:1b");
        const progress = panel(page).locator("[data-pull-progress]");
        await progress.getByText(/^\d+%$/).waitFor(LOAD);
        const first = Number((await progress.getByText(/^\d+%$/).textContent())?.replace("%", ""));
        expect(first).toBeGreaterThanOrEqual(10);
        await expect.poll(async () => Number((await progress.getByText(/^\d+%$/).textContent())?.replace("%", "")), LOAD).toBeGreaterThan(first);
        expect(await recommended(page).textContent()).toContain("Downloading gemma3:1b…");
        expect(await recommended(page).isDisabled()).toBe(true);
        await screenshot(page, "53-summary-ollama-pull-light");
        local.finishPull("gemma3:1b");
        await expect.poll(() => listed(page), LOAD).toEqual(["gemma3:1b"]);
      } finally {
        await local.close();
      }
    },
  );
});

describe("the custom server", () => {
  it("tests the connection, saves empty advanced fields as null, and keeps the stored key when the field is empty", async () => {
    const { page } = current;
    await chooseProvider(page, "Custom server (OpenAI-compatible)");
    const test = panel(page).getByRole("button", { name: "Test connection" });
    expect(await test.isDisabled()).toBe(true);
    await page.getByLabel("Endpoint URL").fill(openai.url);
    await page.getByLabel("Model name").fill("fake-model");
    await page.getByLabel("API key (optional)").fill("ck-first");
    await test.click();
    await page.getByText("Connection successful and response validated").first().waitFor(LOAD);
    expect(openai.requests.at(-1)).toMatchObject({ path: "/v1/chat/completions", authorization: "Bearer ck-first" });

    await saveButton(page).click();
    await page.getByText("Model settings saved successfully").first().waitFor();
    expect(await session.invoke("api_get_custom_openai_config")).toMatchObject({
      endpoint: openai.url,
      model: "fake-model",
      hasApiKey: true,
      maxTokens: null,
      temperature: null,
      topP: null,
    });
    expect(await session.invoke("api_get_model_config")).toMatchObject({ provider: "custom-openai", model: "fake-model" });
    await panel(page).getByText("Stored key configured").waitFor();

    // An empty key field: the test and a second save use the stored key.
    await page.getByText("Advanced options").click();
    await page.getByLabel("Max tokens").fill("2048");
    await saveButton(page).click();
    await expect.poll(() => session.invoke("api_get_custom_openai_config"), LOAD).toMatchObject({ maxTokens: 2048, hasApiKey: true });
    await test.click();
    await expect.poll(() => openai.requests.length).toBeGreaterThan(1);
    expect(openai.requests.at(-1)?.authorization).toBe("Bearer ck-first");
    expect(answers.filter((text) => text.includes("ck-first"))).toEqual([]);
  });
});

describe("built-in models", () => {
  it("shows a failed download as an error with Install from file and Retry", async () => {
    const { page } = current;
    await chooseProvider(page, "Built-in AI (offline, no API key needed)");
    const card = page.locator('[data-builtin-model="gemma3:4b"]');
    await card.waitFor(LOAD);
    await card.getByText("Not downloaded").waitFor();
    // The model's files live on the closed loopback port: the download fails at once.
    await card.getByRole("button", { name: "Download" }).click();
    await expect.poll(() => card.getAttribute("data-status"), LOAD).toBe("error");
    await card.getByText("An error occurred").waitFor();
    await card.getByRole("button", { name: "Install from file…" }).waitFor();
    await card.getByRole("button", { name: "Retry" }).waitFor();
    await screenshot(page, "53-summary-builtin-light");
    expect(current.problems).toEqual([]);
  });

  it("refuses the model whose published digest is not yet known, saying why, and leaves its row as it was", async () => {
    const { page } = current;
    const card = page.locator('[data-builtin-model="gemma3:1b"]');
    await card.getByText("Not downloaded").waitFor(LOAD);
    await card.getByRole("button", { name: "Download" }).click();
    await page
      .locator('[data-download-notice="gemma3:1b"][data-status="error"]')
      .getByText(
        "The published digest of Gemma 3 1B (Fast) is not yet known, so no copy of it can be verified. Choose another model.",
      )
      .waitFor(LOAD);
    await card.getByText("Not downloaded").waitFor(LOAD);
    expect(await card.getAttribute("data-status")).toBe("not_downloaded");
    expect(current.problems).toEqual([]);
  });
});
