import type { ReactNode } from "react";

// What a page shows until its own content is built.
export function PagePlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-3 px-10 py-12">
      <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
      {children && <div className="text-sm text-muted">{children}</div>}
    </div>
  );
}
