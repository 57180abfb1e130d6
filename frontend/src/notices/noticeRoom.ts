// The room the notices take at the edges of the window, kept free by the page: notices
// never lie over the page's controls. The notice area measures its stacks (every notice
// of a stack shown whole, one above the other) and publishes, as CSS variables on the
// document, how far the lowest top stack reaches down, how far the highest bottom stack
// reaches up, and how far in from the right edge the top-right stack reaches, each with
// a gap; the main window's content keeps out of that room, and gets it back once the
// notices have gone. A page of full width (the shell's) keeps out of the top and bottom
// room; a narrow centred column (onboarding) rather moves aside from the top-right stack
// (the only top stack the program shows) than down.
import { type CSSProperties, type RefObject, useEffect } from "react";
import { publishPixels } from "@/lib/rootVariables";

export const NOTICES_TOP_SPACE = "--vl-notices-top-space";
export const NOTICES_BOTTOM_SPACE = "--vl-notices-bottom-space";
export const NOTICES_RIGHT_SPACE = "--vl-notices-right-space";

// Between two notices of a stack, and between a stack and the page.
export const NOTICE_GAP_PX = 14;
export const NOTICE_ROOM_GAP_PX = 12;

const TOP = `var(${NOTICES_TOP_SPACE}, 0px)`;
const BOTTOM = `var(${NOTICES_BOTTOM_SPACE}, 0px)`;
const RIGHT = `var(${NOTICES_RIGHT_SPACE}, 0px)`;
// What keeps an element of the main window out of the notices' room: margins at the top
// and bottom for a page of full width that is stretched to its place (a flex item);
// padding at the right and bottom for a centred column's frame.
export const NOTICE_ROOM_MARGINS: CSSProperties = { marginTop: TOP, marginBottom: BOTTOM };
export const NOTICE_ROOM_ASIDE_PADDING: CSSProperties = { paddingRight: RIGHT, paddingBottom: BOTTOM };

export interface NoticeRoom {
  top: number;
  bottom: number;
  right: number;
}

// The room of the notice stacks in `area`: a stack's toasts that are shown and not on
// their way out, their heights one above the other with the gaps, from the edge the
// stack is placed at.
export function measureNoticeRoom(area: ParentNode): NoticeRoom {
  const room = { top: 0, bottom: 0, right: 0 };
  for (const stack of area.querySelectorAll<HTMLElement>("[data-sonner-toaster]")) {
    const toasts = [...stack.querySelectorAll<HTMLElement>(":scope > [data-sonner-toast]")].filter(
      (toast) => toast.dataset.removed !== "true" && toast.dataset.visible !== "false",
    );
    const drawn = toasts.reduce((sum, toast) => sum + toast.offsetHeight, 0);
    // Nothing shown, or nothing laid out (a document without layout).
    if (drawn === 0) continue;
    const height = drawn + NOTICE_GAP_PX * (toasts.length - 1);
    // The stack's list is placed at its edge and has no height of its own.
    const edge = stack.getBoundingClientRect();
    if (stack.dataset.yPosition === "top") {
      room.top = Math.max(room.top, edge.top + height + NOTICE_ROOM_GAP_PX);
      if (stack.dataset.xPosition === "right") room.right = Math.max(room.right, window.innerWidth - edge.left + NOTICE_ROOM_GAP_PX);
    } else {
      room.bottom = Math.max(room.bottom, window.innerHeight - edge.bottom + height + NOTICE_ROOM_GAP_PX);
    }
  }
  return room;
}

// Keeps the room of the notices in `area` (the notice area's element) published while
// the calling view is mounted: measured again whenever a notice comes, goes, changes its
// size, or the window does. Measured at once (a held clock must not hold the room back);
// the observers gather their changes before they call.
export function useNoticeRoom(area: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const sized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => update());
    const watched = new Set<Element>();
    const update = () => {
      const room = measureNoticeRoom(element);
      publishPixels(NOTICES_TOP_SPACE, room.top);
      publishPixels(NOTICES_BOTTOM_SPACE, room.bottom);
      publishPixels(NOTICES_RIGHT_SPACE, room.right);
      for (const toast of element.querySelectorAll("[data-sonner-toast]")) {
        if (!watched.has(toast)) {
          watched.add(toast);
          sized?.observe(toast);
        }
      }
      for (const toast of watched) {
        if (!toast.isConnected) {
          watched.delete(toast);
          sized?.unobserve(toast);
        }
      }
    };
    const changes = new MutationObserver(update);
    changes.observe(element, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["data-removed", "data-visible", "data-mounted"],
    });
    window.addEventListener("resize", update);
    update();
    return () => {
      changes.disconnect();
      sized?.disconnect();
      window.removeEventListener("resize", update);
      publishPixels(NOTICES_TOP_SPACE, 0);
      publishPixels(NOTICES_BOTTOM_SPACE, 0);
      publishPixels(NOTICES_RIGHT_SPACE, 0);
    };
  }, [area]);
}
