// A model's summary whose Markdown holds raw HTML where our reading and the editor's
// own could disagree (fences in list items and block quotes, unclosed fences, backticks
// in the info string, "](" with no link before it): drawn on the real meeting page, none of it becomes an element,
// nothing is loaded for it and the content policy refuses nothing.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { type Session, startSession } from "./support/session";
import { storeSummary } from "./support/summaries";

let session: Session;

beforeAll(async () => {
  session = await startSession();
  await session.invoke("initialize_fresh_database");
  await session.invoke("onboarding_skip_models");
});

afterAll(async () => {
  await session?.stop();
});

const IMG = '<img src=/hit-img onerror="window.__hit=1">';
const cases: [string, string[], string[]][] = [
  ["a fence inside a list item", ["- item", "  ```", IMG, "  ```"], [IMG]],
  ["a fence inside a block quote", ["> ```", "> <video src=/hit-video autoplay></video>", "> ```"], ["<video src=/hit-video autoplay></video>"]],
  ["a fence indented four spaces", ["Notes", "", "    ```", "<audio src=/hit-audio autoplay></audio>", "    ```"], ["<audio src=/hit-audio autoplay></audio>"]],
  ["backticks in the info string", ["``` `x`", "<iframe src=/hit-frame></iframe>", "```"], ["<iframe src=/hit-frame></iframe>"]],
  ["a block of HTML and inline HTML", ['<div onclick="window.__hit=1">block</div>', "", "text <b onmouseover=\"window.__hit=1\">bold</b> end"], ['<div onclick="window.__hit=1">block</div>', "<b onmouseover"]],
  ["an unclosed fence", ["Before", "", "```", "<svg onload=\"window.__hit=1\"></svg>", IMG], ['<svg onload="window.__hit=1"></svg>', IMG]],
  [
    "HTML just after a bracket and a parenthesis",
    [
      `MARK ](${IMG}`,
      "",
      'A ](<details open ontoggle="window.__hit=1">',
      "",
      'B ](<svg onload="window.__hit=1">',
      "",
      '](<div style="position:fixed;inset:0" onmouseover="window.__hit=1">cover</div>',
    ],
    [IMG, '<details open ontoggle="window.__hit=1">', '<svg onload="window.__hit=1">', "onmouseover"],
  ],
];

// Elements that content of a summary never becomes, and every attribute that runs script.
function foreignMarkup(): string[] {
  const found: string[] = [];
  const editor = document.querySelector("[data-summary-editor] [contenteditable]");
  const tags = "img, video, audio, iframe, frame, script, svg, math, object, embed, source, track, link, style, form, picture, base, meta";
  for (const element of editor?.querySelectorAll(tags) ?? []) found.push(element.outerHTML.slice(0, 80));
  for (const element of document.querySelectorAll("*")) {
    for (const attribute of element.attributes) {
      if (attribute.name.startsWith("on")) found.push(`${element.tagName} ${attribute.name}`);
    }
  }
  return found;
}

describe("raw HTML in a stored summary", () => {
  it.each(cases)("%s is drawn as text", async (name, lines, shown) => {
    const meeting = (await session.invoke("api_save_transcript", {
      meetingTitle: name,
      transcripts: [{ id: "s0", text: "hello", timestamp: new Date().toISOString(), audio_start_time: 0, audio_end_time: 2, duration: 2 }],
    })) as { meeting_id: string };
    await storeSummary(session, meeting.meeting_id, { markdown: lines.join("\n") });
    const requested: string[] = [];
    const watched = await session.open(`/meeting-details?id=${encodeURIComponent(meeting.meeting_id)}`, {
      beforeLoad: async (page) => page.on("request", (request) => requested.push(new URL(request.url()).pathname)),
    });
    const { page } = watched;
    const editor = page.locator("[data-summary-editor] [contenteditable]");
    for (const text of shown) await editor.getByText(text, { exact: false }).first().waitFor();
    expect(await page.evaluate(foreignMarkup)).toEqual([]);
    await screenshot(page, `57-summary-markup-${cases.findIndex((c) => c[0] === name)}`);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect(requested.filter((path) => path.startsWith("/hit-"))).toEqual([]);
    expect(watched.problems).toEqual([]);
    await watched.close();
  });
});
