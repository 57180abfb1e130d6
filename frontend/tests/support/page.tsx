// Loads the app as a page load would: the document names its page, the address is the
// requested one, then the start-up runs and the app renders.
import { render } from "@testing-library/react";
import { App } from "@/app/App";
import { startPage } from "@/app/startPage";
import type { PageId } from "@/routes/routes";

export function loadPage(address: string, documentPage: PageId = "home") {
  window.history.replaceState(null, "", address);
  document.documentElement.dataset.page = documentPage;
  const { bare } = startPage(window);
  return { bare, ...render(<App bare={bare} />) };
}
