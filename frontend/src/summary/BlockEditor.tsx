// The rich-text block editor of a summary (loaded on demand). It takes Markdown (time
// marks turned into jump links, raw HTML shown as text) or a stored block list, counts
// changes as edits only once the content has been loaded, and gives its content back
// as blocks and as Markdown.
import "@blocknote/shadcn/style.css";
import type { Block, PartialBlock } from "@blocknote/core";
import { useCreateBlockNote } from "@blocknote/react";
import { BlockNoteView } from "@blocknote/shadcn";
import { type Ref, useEffect, useImperativeHandle, useRef } from "react";
import { jumpSeconds } from "./summaryForms";
import { isValidSummaryLink, markdownForEditor, restoreEscapedText } from "./markdownText";

export const READY_DELAY_MS = 100;

export interface BlockEditorHandle {
  // The blocks as Markdown (the current content when none are given).
  toMarkdown: (blocks?: unknown[]) => string;
  document: () => unknown[];
}

export interface BlockEditorProps {
  markdown?: string; // the Markdown form
  blocks?: unknown[]; // the block document form
  theme: "light" | "dark";
  onEdit: (blocks: unknown[]) => void;
  onJump: (seconds: number) => void;
  // Called once the content is loaded and the editor counts edits.
  onReady?: () => void;
  // Kept out of sight (and out of the layout) while the page shows its loading indicator.
  hidden?: boolean;
  handle: Ref<BlockEditorHandle>;
}

export default function BlockEditor({ markdown, blocks, theme, onEdit, onJump, onReady, hidden = false, handle }: BlockEditorProps) {
  const ready = useRef(false);
  const jump = useRef(onJump);
  jump.current = onJump;
  const reportReady = useRef(onReady);
  reportReady.current = onReady;
  const becomeReady = () => {
    ready.current = true;
    reportReady.current?.();
  };
  const editor = useCreateBlockNote({
    initialContent: blocks && blocks.length > 0 ? (blocks as PartialBlock[]) : undefined,
    links: {
      isValidLink: isValidSummaryLink,
      onClick: (event) => {
        const anchor = (event.target as Element | null)?.closest?.("a");
        const seconds = jumpSeconds(anchor?.getAttribute("href"));
        if (seconds !== null) {
          event.preventDefault();
          jump.current(seconds);
          return true;
        }
        // Other links follow the window's navigation rules.
        return false;
      },
    },
  });

  useImperativeHandle(
    handle,
    () => ({
      toMarkdown: (list) => editor.blocksToMarkdownLossy((list ?? editor.document) as Block[]),
      document: () => editor.document as unknown[],
    }),
    [editor],
  );

  // The Markdown form: read again whenever its text changes.
  useEffect(() => {
    if (markdown === undefined) return;
    ready.current = false;
    try {
      const parsed = restoreEscapedText(editor.tryParseMarkdownToBlocks(markdownForEditor(markdown)));
      editor.replaceBlocks(editor.document, parsed);
    } catch (failure) {
      console.error("[SummaryDocumentView] Failed to read the summary's Markdown:", failure);
    }
    const timer = setTimeout(becomeReady, READY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [editor, markdown]);

  // The block document form: ready once its initial content is set.
  useEffect(() => {
    if (markdown !== undefined) return;
    ready.current = false;
    const timer = setTimeout(becomeReady, READY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [markdown, blocks]);

  return (
    <div
      data-summary-editor=""
      className={hidden ? "invisible absolute inset-x-0 top-0" : undefined}
      aria-hidden={hidden || undefined}
      onClickCapture={(event) => {
        // Jumps never navigate, wherever the click lands inside the link.
        const anchor = (event.target as Element).closest?.("a");
        const seconds = jumpSeconds(anchor?.getAttribute("href"));
        if (seconds === null) return;
        event.preventDefault();
        event.stopPropagation();
        jump.current(seconds);
      }}
    >
      {/* No emoji picker: it opens on ":" followed by two characters, so every time
          written into the notes ("10:30") popped up an empty menu over the text. */}
      <BlockNoteView
        editor={editor}
        theme={theme}
        emojiPicker={false}
        onChange={() => {
          if (ready.current) onEdit(editor.document as unknown[]);
        }}
      />
    </div>
  );
}
