// Room that one part of a window measures and other parts keep clear, published as CSS
// variables on the document's root element (read with `var(name, 0px)`).

// Sets `name` to `px` rounded up to whole pixels, or removes it when `px` is 0 or less.
// A value already in place is not written again.
export function publishPixels(name: string, px: number): void {
  const style = document.documentElement.style;
  const value = px > 0 ? `${Math.ceil(px)}px` : "";
  if (style.getPropertyValue(name) === value) return;
  if (value) style.setProperty(name, value);
  else style.removeProperty(name);
}
