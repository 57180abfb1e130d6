// `SidebarProvider`: what the sidebar and the pages share about meetings — the meeting
// list, the current meeting, the transcript search, the running summary polls — and the
// sidebar's own state (collapsed, a meeting active), plus starting a recording from the
// sidebar.
import {
  type Dispatch,
  type ReactNode,
  type SetStateAction,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
} from "react";
import { useLocation } from "wouter";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { MeetingListEntry, SearchResult } from "@/bridge/records";
import { START_RECORDING_FROM_SIDEBAR_EVENT, WINDOW_KEYS, serverAddress as SERVER_ADDRESS } from "@/config";
import { useLatestRequest } from "@/lib/latestRequest";
import { writeWindow } from "@/lib/storage";
import { normalizePath } from "@/routes/routes";
import { useLoadAgainWhenDatabaseReady } from "./databaseReady";
import { useRecordingState } from "./RecordingStateContext";
import { SummaryPolls, type SummaryUpdateCallback } from "./summaryPolling";

export interface CurrentMeeting {
  id: string;
  title: string;
  created_at?: string;
}

// The current meeting when none is selected; never shown in the list.
export const NEW_CALL_PLACEHOLDER: CurrentMeeting = { id: "intro-call", title: "+ New Call" };

export interface SidebarContextValue {
  currentMeeting: CurrentMeeting;
  meetings: MeetingListEntry[];
  isCollapsed: boolean;
  searchResults: SearchResult[];
  isSearching: boolean;
  isMeetingActive: boolean;
  serverAddress: string;
  setCurrentMeeting: Dispatch<SetStateAction<CurrentMeeting>>;
  setMeetings: Dispatch<SetStateAction<MeetingListEntry[]>>;
  refetchMeetings: () => Promise<void>;
  toggleCollapse: () => void;
  setIsMeetingActive: Dispatch<SetStateAction<boolean>>;
  searchTranscripts: (query: string) => Promise<void>;
  // The second argument is accepted and ignored.
  startSummaryPolling: (meetingId: string, ignored: unknown, onUpdate: SummaryUpdateCallback) => void;
  stopSummaryPolling: (meetingId: string) => void;
  handleRecordingToggle: () => void;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

function listEntry(meeting: MeetingListEntry): MeetingListEntry {
  return { id: meeting.id, title: meeting.title, created_at: meeting.created_at };
}

export function SidebarProvider({ children }: { children: ReactNode }) {
  const [location, navigate] = useLocation();
  const { isRecording } = useRecordingState();
  const [currentMeeting, setCurrentMeeting] = useState<CurrentMeeting>(NEW_CALL_PLACEHOLDER);
  const [meetings, setMeetings] = useState<MeetingListEntry[]>([]);
  const [isCollapsed, setIsCollapsed] = useState(false);
  const [searchResults, setSearchResults] = useState<SearchResult[]>([]);
  const [isSearching, setIsSearching] = useState(false);
  const [isMeetingActive, setIsMeetingActive] = useState(false);
  const [serverAddress, setServerAddress] = useState("");
  const polls = useRef<SummaryPolls | null>(null);
  polls.current ??= new SummaryPolls();

  const fetchAgainRef = useRef<() => void>(() => {});
  const databaseNotReady = useLoadAgainWhenDatabaseReady(() => fetchAgainRef.current());
  const refetchMeetings = useCallback(async () => {
    try {
      const list = await call("api_get_meetings");
      setMeetings((Array.isArray(list) ? list : []).map(listEntry));
    } catch (error) {
      // Before the first launch has made the database there is simply nothing to list.
      if (!databaseNotReady(error)) console.error("Error fetching meetings:", errorText(error));
    }
  }, [databaseNotReady]);
  fetchAgainRef.current = () => void refetchMeetings();

  useEffect(() => setServerAddress(SERVER_ADDRESS), []);
  useEffect(() => {
    if (serverAddress) void refetchMeetings();
  }, [serverAddress, refetchMeetings]);

  const onHome = normalizePath(location) === "/";
  useEffect(() => {
    if (onHome) setCurrentMeeting(NEW_CALL_PLACEHOLDER);
  }, [onHome]);

  useEffect(() => {
    const running = polls.current;
    return () => running?.stopAll();
  }, []);

  // Answers may come back in any order (a one-letter query takes longest): only the
  // latest search, or the clearing of the box, decides the results and the busy flag.
  const searches = useLatestRequest();
  const searchTranscripts = useCallback(
    async (query: string) => {
      const isLatest = searches.begin();
      if (!query.trim()) {
        setSearchResults([]);
        setIsSearching(false);
        return;
      }
      setIsSearching(true);
      try {
        const results = await call("api_search_transcripts", { query });
        if (isLatest()) setSearchResults(Array.isArray(results) ? results : []);
      } catch (error) {
        if (!isLatest()) return;
        console.error("Error searching transcripts:", errorText(error));
        setSearchResults([]);
      } finally {
        if (isLatest()) setIsSearching(false);
      }
    },
    [searches],
  );

  const startSummaryPolling = useCallback((meetingId: string, _ignored: unknown, onUpdate: SummaryUpdateCallback) => {
    polls.current?.start(meetingId, onUpdate);
  }, []);
  const stopSummaryPolling = useCallback((meetingId: string) => polls.current?.stop(meetingId), []);

  const handleRecordingToggle = useCallback(() => {
    if (isRecording) return;
    if (normalizePath(location) === "/recording") {
      window.dispatchEvent(new Event(START_RECORDING_FROM_SIDEBAR_EVENT));
      return;
    }
    writeWindow(WINDOW_KEYS.autoStartRecording, "true");
    navigate("/recording");
  }, [isRecording, location, navigate]);

  const toggleCollapse = useCallback(() => setIsCollapsed((prev) => !prev), []);

  const value: SidebarContextValue = {
    currentMeeting,
    meetings,
    isCollapsed,
    searchResults,
    isSearching,
    isMeetingActive,
    serverAddress,
    setCurrentMeeting,
    setMeetings,
    refetchMeetings,
    toggleCollapse,
    setIsMeetingActive,
    searchTranscripts,
    startSummaryPolling,
    stopSummaryPolling,
    handleRecordingToggle,
  };
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

export function useSidebar(): SidebarContextValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error("useSidebar must be used inside SidebarProvider");
  return value;
}

// The sidebar's state where the page has one (the main window), else null.
export function useOptionalSidebar(): SidebarContextValue | null {
  return useContext(SidebarContext);
}
