// The sidebar of the main window's shell. Until the full sidebar is built it is a plain
// column with the two pages every user reaches from it.
import { House, Settings } from "lucide-react";
import { Link, useLocation } from "wouter";
import { cn } from "@/lib/utils";
import { normalizePath } from "@/routes/routes";

const ENTRIES = [
  { href: "/", label: "Home", Icon: House },
  { href: "/settings", label: "Settings", Icon: Settings },
];

export function Sidebar() {
  const [location] = useLocation();
  const current = normalizePath(location);
  return (
    <aside className="flex w-56 shrink-0 flex-col gap-1 border-r bg-canvas px-3 py-4" data-sidebar="">
      <div className="px-2 pb-3 text-sm font-semibold tracking-tight">Velmora</div>
      <nav aria-label="Main" className="flex flex-col gap-0.5">
        {ENTRIES.map(({ href, label, Icon }) => (
          <Link
            key={href}
            href={href}
            aria-current={current === href ? "page" : undefined}
            className={cn(
              "flex items-center gap-2.5 rounded-md px-2 py-1.5 text-sm text-muted transition-colors",
              "hover:bg-accent-soft hover:text-foreground",
              current === href && "bg-accent-soft font-medium text-foreground",
            )}
          >
            <Icon className="size-4" aria-hidden />
            {label}
          </Link>
        ))}
      </nav>
    </aside>
  );
}
