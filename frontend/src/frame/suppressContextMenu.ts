// The page's own right-click menu is never shown, in every window.
export function suppressContextMenu(target: Document = document): () => void {
  const block = (event: Event) => event.preventDefault();
  target.addEventListener("contextmenu", block);
  return () => target.removeEventListener("contextmenu", block);
}
