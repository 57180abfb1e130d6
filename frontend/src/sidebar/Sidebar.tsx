// The left column of the main window's shell: the logo (About), the meeting search,
// the way home, the meetings, the entries that record, import and open the settings,
// the model and update banners, and About. Collapses to a rail of icons.
import {
  FileAudio,
  House,
  Info,
  Mic,
  NotebookText,
  PanelLeftClose,
  PanelLeftOpen,
  Search,
  Settings,
  X,
} from "lucide-react";
import { type ComponentType, type ReactNode, useState } from "react";
import { Link, useLocation } from "wouter";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useImportDialog } from "@/import/ImportDialogProvider";
import { cn } from "@/lib/utils";
import { normalizePath } from "@/routes/routes";
import { useConfig } from "@/state/ConfigContext";
import { useRecordingState } from "@/state/RecordingStateContext";
import { useSidebar } from "@/state/SidebarProvider";
import { AboutDialog } from "./AboutDialog";
import { MeetingList } from "./MeetingList";
import { ModelBanner, useSpeechModelMissing } from "./ModelBanner";
import { UpdateBanner } from "./UpdateBanner";
import { useUpdateInfo } from "./updateCheck";

type Icon = ComponentType<{ className?: string; "aria-hidden"?: boolean }>;

const entryClasses = (active: boolean) =>
  cn(
    "flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-sm text-muted transition-colors",
    "hover:bg-accent-soft hover:text-foreground disabled:pointer-events-none disabled:opacity-50",
    active && "bg-accent-soft font-medium text-foreground",
  );

function Logo({ onClick, withName }: { onClick: () => void; withName: boolean }) {
  return (
    <button
      type="button"
      aria-label="About Velmora"
      onClick={onClick}
      className="flex min-w-0 items-center gap-2 rounded-md p-1 transition-colors hover:bg-accent-soft"
    >
      <img src="/app-icon.png" alt="" width={28} height={28} className="size-7 shrink-0 rounded-lg" />
      {withName && <span className="truncate text-sm font-semibold tracking-tight">Velmora</span>}
    </button>
  );
}

// A rail entry: the icon, its name as a tooltip on the right.
function RailItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent side="right">{label}</TooltipContent>
    </Tooltip>
  );
}

const railClasses = (active: boolean) =>
  cn(
    "flex size-9 items-center justify-center rounded-md text-muted transition-colors",
    "hover:bg-accent-soft hover:text-foreground disabled:pointer-events-none disabled:opacity-50",
    active && "bg-accent-soft text-foreground",
  );

function SearchBox({ text, onChange }: { text: string; onChange: (text: string) => void }) {
  return (
    <div className="relative">
      <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-subtle" aria-hidden />
      <input
        type="search"
        aria-label="Search meetings"
        placeholder="Search meetings"
        value={text}
        onChange={(event) => onChange(event.target.value)}
        className="h-8 w-full rounded-md border border-input bg-surface pr-7 pl-8 text-xs text-foreground outline-none placeholder:text-muted focus-visible:ring-2 focus-visible:ring-ring/50 [&::-webkit-search-cancel-button]:hidden"
      />
      {text && (
        <button
          type="button"
          aria-label="Clear search"
          onClick={() => onChange("")}
          className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-0.5 text-subtle hover:text-foreground"
        >
          <X className="size-3.5" aria-hidden />
        </button>
      )}
    </div>
  );
}

export function Sidebar() {
  const [location] = useLocation();
  const path = normalizePath(location);
  const { isCollapsed, toggleCollapse, searchTranscripts, isSearching, handleRecordingToggle } = useSidebar();
  const { isRecording, stopInProgress } = useRecordingState();
  // While a recording is stopped it is no longer "in progress": the back end is saving it.
  const recordLabel = stopInProgress ? "Saving recording…" : isRecording ? "Recording in progress…" : "Start recording";
  const { betaFeatures } = useConfig();
  const { openImportDialog } = useImportDialog();
  const [searchText, setSearchText] = useState("");
  const [aboutOpen, setAboutOpen] = useState(false);
  const modelMissing = useSpeechModelMissing();
  const update = useUpdateInfo();
  const importOn = betaFeatures.importAndRetranscribe === true;

  const changeSearch = (text: string) => {
    setSearchText(text);
    // A blank text clears the results, so no "Match:" box stays behind.
    void searchTranscripts(text.trim() ? text : "");
  };
  const openAbout = () => setAboutOpen(true);

  const entries: { href: string; label: string; Icon: Icon }[] = [{ href: "/", label: "Home", Icon: House }];

  return (
    <aside
      data-sidebar=""
      data-collapsed={isCollapsed ? "true" : "false"}
      style={{ width: isCollapsed ? 56 : 264 }}
      className="flex shrink-0 flex-col overflow-hidden border-r bg-canvas transition-[width] duration-300 ease-in-out"
    >
      {isCollapsed ? (
        <div className="flex h-full flex-col items-center gap-1 py-3">
          <RailItem label="About Velmora">
            <span>
              <Logo onClick={openAbout} withName={false} />
            </span>
          </RailItem>
          <RailItem label="Expand sidebar">
            <button type="button" aria-label="Expand sidebar" onClick={toggleCollapse} className={railClasses(false)}>
              <PanelLeftOpen className="size-4" aria-hidden />
            </button>
          </RailItem>
          <nav aria-label="Main" className="flex flex-col items-center gap-1">
            <RailItem label="Home">
              <Link href="/" aria-label="Home" aria-current={path === "/" ? "page" : undefined} className={railClasses(path === "/")}>
                <House className="size-4" aria-hidden />
              </Link>
            </RailItem>
            <RailItem label="Meeting Notes">
              <button
                type="button"
                aria-label="Meeting Notes"
                onClick={toggleCollapse}
                className={railClasses(path === "/meeting-details")}
              >
                <NotebookText className="size-4" aria-hidden />
              </button>
            </RailItem>
          </nav>
          <div className="mt-auto flex flex-col items-center gap-1">
            <RailItem label={stopInProgress ? "Saving recording..." : isRecording ? "Recording in progress..." : "Start Recording"}>
              <span>
                <button
                  type="button"
                  aria-label="Start Recording"
                  disabled={isRecording}
                  onClick={handleRecordingToggle}
                  className="flex size-9 items-center justify-center rounded-full bg-red-600 text-white shadow-sm transition-colors hover:bg-red-700 disabled:opacity-50"
                >
                  <Mic className="size-4" aria-hidden />
                </button>
              </span>
            </RailItem>
            {importOn && (
              <RailItem label="Import Audio">
                <button type="button" aria-label="Import Audio" onClick={() => openImportDialog()} className={railClasses(false)}>
                  <FileAudio className="size-4" aria-hidden />
                </button>
              </RailItem>
            )}
            <RailItem label="Settings">
              <Link
                href="/settings"
                aria-label="Settings"
                aria-current={path === "/settings" ? "page" : undefined}
                className={railClasses(path === "/settings")}
              >
                <Settings className="size-4" aria-hidden />
              </Link>
            </RailItem>
            <RailItem label="About">
              <button type="button" aria-label="About" onClick={openAbout} className={railClasses(false)}>
                <Info className="size-4" aria-hidden />
              </button>
            </RailItem>
          </div>
        </div>
      ) : (
        <div className="flex h-full w-[264px] flex-col gap-2 px-3 py-3">
          <div className="flex items-center justify-between gap-2">
            <Logo onClick={openAbout} withName />
            <button type="button" aria-label="Collapse sidebar" title="Collapse sidebar" onClick={toggleCollapse} className={railClasses(false)}>
              <PanelLeftClose className="size-4" aria-hidden />
            </button>
          </div>
          <SearchBox text={searchText} onChange={changeSearch} />
          <nav aria-label="Main" className="flex flex-col gap-0.5">
            {entries.map(({ href, label, Icon }) => (
              <Link key={href} href={href} aria-current={path === href ? "page" : undefined} className={entryClasses(path === href)}>
                <Icon className="size-4" aria-hidden />
                {label}
              </Link>
            ))}
          </nav>
          {isSearching && searchText.trim() && <p className="px-2 text-xs text-muted">Searching…</p>}
          <MeetingList searchText={searchText} />
          <div className="flex flex-col gap-1 border-t pt-2">
            <button
              type="button"
              onClick={handleRecordingToggle}
              disabled={isRecording}
              className="flex w-full items-center justify-center gap-2 rounded-md bg-red-600 px-3 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-red-700 disabled:opacity-60"
            >
              <Mic className="size-4" aria-hidden />
              {recordLabel}
            </button>
            {importOn && (
              <button type="button" onClick={() => openImportDialog()} className={entryClasses(false)}>
                <FileAudio className="size-4" aria-hidden />
                Import audio file
              </button>
            )}
            <Link href="/settings" aria-current={path === "/settings" ? "page" : undefined} className={entryClasses(path === "/settings")}>
              <Settings className="size-4" aria-hidden />
              Settings
            </Link>
            <ModelBanner missing={modelMissing} />
            <UpdateBanner update={update} />
            <Tooltip>
              <TooltipTrigger asChild>
                <button type="button" onClick={openAbout} className={entryClasses(false)}>
                  <Info className="size-4" aria-hidden />
                  About
                </button>
              </TooltipTrigger>
              <TooltipContent side="right">About Velmora</TooltipContent>
            </Tooltip>
          </div>
        </div>
      )}
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
    </aside>
  );
}
