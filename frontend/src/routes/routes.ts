// The pages and their routes, the path rule, and the small-window frame rule.

export type PageId =
  | "home"
  | "recording"
  | "meeting-details"
  | "settings"
  | "recording-prompt"
  | "stop-recording-prompt"
  | "recorder-widget"
  | "not-found";

// The route of each page that has one (the not-found page has none).
export const PAGE_ROUTES: Readonly<Record<Exclude<PageId, "not-found">, string>> = {
  home: "/",
  recording: "/recording",
  "meeting-details": "/meeting-details",
  settings: "/settings",
  "recording-prompt": "/recording-prompt",
  "stop-recording-prompt": "/stop-recording-prompt",
  "recorder-widget": "/recorder-widget",
};

const PAGE_OF_ROUTE = new Map<string, PageId>(
  Object.entries(PAGE_ROUTES).map(([page, route]) => [route, page as PageId]),
);

const PAGE_IDS = new Set<string>([...PAGE_OF_ROUTE.values(), "not-found"]);

// A path in its route form: one trailing "/" and a ".html" ending are dropped, and
// "/index" is "/". Case is kept: "/Settings" is no route.
export function normalizePath(path: string): string {
  let p = path || "/";
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  if (p.endsWith(".html")) p = p.slice(0, -".html".length);
  if (p === "/index" || p === "") p = "/";
  return p;
}

// The page that a path shows inside the page; a path without one shows "not-found".
export function pageForPath(path: string): PageId {
  return PAGE_OF_ROUTE.get(normalizePath(path)) ?? "not-found";
}

// The page that a page document names in `data-page` (the server chose the document
// for the requested path); null when it names none.
export function pageOfDocument(doc: Document = document): PageId | null {
  const named = doc.documentElement.dataset.page ?? "";
  return PAGE_IDS.has(named) ? (named as PageId) : null;
}

// The address the page should show after a full load: the requested one when it is the
// named page's route (or the document is the not-found page), else the named page's
// route. So "/Settings", served the home document, becomes "/".
export function addressAfterLoad(named: PageId, path: string, search: string): string | null {
  if (named === "not-found" || pageForPath(path) === named) return null;
  return PAGE_ROUTES[named] + (named === "home" ? "" : search);
}

export const SMALL_WINDOW_LABELS: readonly string[] = ["recording-prompt", "recorder-widget", "stop-recording-prompt"];

const SMALL_WINDOW_PATHS: readonly string[] = SMALL_WINDOW_LABELS.flatMap((name) => [`/${name}`, `/${name}.html`]);

// Whether a page load gets the bare frame of the small windows: by the raw path, as
// requested, or by the window's label.
export function usesBareFrame(rawPath: string, windowLabel: string): boolean {
  return SMALL_WINDOW_PATHS.includes(rawPath) || SMALL_WINDOW_LABELS.includes(windowLabel);
}
