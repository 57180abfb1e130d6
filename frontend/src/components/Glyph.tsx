// The pictographs in the program's texts ("⚡", "📦", "🔴") drawn from the embedded icon
// set: a desktop without a colour-emoji font shows them as empty boxes. The character
// itself stays in the text, hidden from view, so what is read aloud, copied or searched
// is unchanged.
import { Circle, Package, Zap } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { cn } from "@/lib/utils";

const GLYPHS: Readonly<Record<string, (className?: string) => ReactNode>> = {
  "⚡": (className) => <Zap className={cn("size-[1.1em] text-amber-500", className)} aria-hidden data-glyph="zap" />,
  "📦": (className) => <Package className={cn("size-[1.1em] text-amber-700 dark:text-amber-400", className)} aria-hidden data-glyph="package" />,
  "🔴": (className) => (
    <Circle className={cn("size-[0.8em] fill-red-600 text-red-600", className)} aria-hidden data-glyph="red-dot" />
  ),
};

const PATTERN = new RegExp(`(${Object.keys(GLYPHS).join("|")})`, "u");

// One pictograph: its icon, or the character as it is when the set has no icon for it.
export function Glyph({ char, className }: { char: string; className?: string }) {
  const draw = Object.hasOwn(GLYPHS, char) ? GLYPHS[char] : undefined;
  if (!draw) return <>{char}</>;
  return (
    <>
      <span className="sr-only">{char}</span>
      <span className="inline-flex shrink-0 items-center align-[-0.15em]">{draw(className)}</span>
    </>
  );
}

// A text whose pictographs are drawn as icons.
export function GlyphText({ text }: { text: string }) {
  const parts = text.split(PATTERN);
  if (parts.length === 1) return <>{text}</>;
  return (
    <>
      {parts.map((part, index) =>
        // The split keeps the separators at the odd places.
        index % 2 === 1 ? <Glyph key={index} char={part} /> : <Fragment key={index}>{part}</Fragment>,
      )}
    </>
  );
}
