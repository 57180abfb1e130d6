// What a small window shows until its own content is built: a rounded card on the
// window's transparent background.
export function SmallWindowPlaceholder({ title }: { title: string }) {
  return (
    <div className="flex h-full items-center justify-center p-2">
      <div className="w-full rounded-2xl border bg-surface px-4 py-3 text-sm font-medium text-foreground shadow-lg">
        {title}
      </div>
    </div>
  );
}
