// What runs once per page load before anything is drawn: the transport is chosen (the
// test bridge's address leaves the fragment), the address is made to match the page the
// document names, the frame is chosen from the raw path and the window's label, the
// theme is applied and followed, and the context menu is switched off.
import { currentWindowLabel } from "@/bridge";
import { suppressContextMenu } from "@/frame/suppressContextMenu";
import { addressAfterLoad, pageOfDocument, usesBareFrame } from "@/routes/routes";
import { themeStore } from "@/theme/theme";

export interface StartedPage {
  bare: boolean;
}

export function startPage(win: Window = window): StartedPage {
  const rawPath = win.location.pathname;
  const label = currentWindowLabel();
  const bare = usesBareFrame(rawPath, label);
  const named = pageOfDocument(win.document) ?? "home";
  const address = addressAfterLoad(named, rawPath, win.location.search);
  if (address !== null) win.history.replaceState(win.history.state, "", address);
  win.document.documentElement.dataset.frame = bare ? "bare" : "main";
  themeStore.start();
  suppressContextMenu(win.document);
  return { bare };
}
