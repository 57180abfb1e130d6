// What floats at the bottom centre of the main window is stacked, never overlapped: the
// post-recording progress panel at the bottom, the recording page's controls above it,
// and the notices above both. Each lower layer publishes the room it takes as a CSS
// variable on the document, and each upper layer places itself with them.
import { useCallback, useEffect, useRef } from "react";
import { publishPixels } from "./rootVariables";

// Room under the recording page's controls: the progress panel with its margins (none
// while no panel is shown).
export const PROGRESS_PANEL_SPACE = "--vl-progress-panel-space";
// The recording page's controls with the gap above them (none while nothing is shown).
export const PAGE_CONTROLS_SPACE = "--vl-page-controls-space";

export const PANEL_BOTTOM_PX = 16;
export const STACK_GAP_PX = 12;
// Where the page's controls and the notices sit while nothing is under them.
export const BOTTOM_OFFSET_PX = 24;

const varOr0 = (name: string) => `var(${name}, 0px)`;

// The bottom edge of the recording page's controls.
export const PAGE_CONTROLS_BOTTOM = `max(${BOTTOM_OFFSET_PX}px, ${varOr0(PROGRESS_PANEL_SPACE)})`;
// The bottom edge of the notices: above the panel and the page's controls.
export const NOTICES_BOTTOM = `calc(${PAGE_CONTROLS_BOTTOM} + ${varOr0(PAGE_CONTROLS_SPACE)})`;

// A ref for the element whose height (plus `extraPx` when it is not empty) is published
// under `name` for as long as it is mounted.
export function useBottomSpace<T extends HTMLElement>(name: string, extraPx: number): (element: T | null) => void {
  const observer = useRef<ResizeObserver | null>(null);
  const measure = useCallback(
    (element: HTMLElement) => {
      const height = element.getBoundingClientRect().height;
      publishPixels(name, height > 0 ? height + extraPx : 0);
    },
    [name, extraPx],
  );
  useEffect(
    () => () => {
      observer.current?.disconnect();
      publishPixels(name, 0);
    },
    [name],
  );
  return useCallback(
    (element: T | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!element) {
        publishPixels(name, 0);
        return;
      }
      measure(element);
      if (typeof ResizeObserver === "undefined") return;
      observer.current = new ResizeObserver(() => measure(element));
      observer.current.observe(element);
    },
    [name, measure],
  );
}
