// The panel's Ollama state: the endpoint field and its check, the fetched list with a
// cache per endpoint, the error text and the not-installed flag. Fetches silently once
// when the provider becomes "ollama" and whenever a pull ends; forgets everything when
// the provider changes away.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { OllamaModel } from "@/bridge/records";
import { ENDPOINT_CHECK_DELAY_MS } from "@/config";
import { toast } from "@/notices/notices";
import { isOllamaUnreachableError } from "@/services/ollamaErrors";
import { OLLAMA_LIST_FALLBACK_ERROR } from "@/state/ConfigContext";
import type { OllamaPulls } from "./ollamaPulls";
import { type EndpointCheck, checkEndpoint } from "./providers";

export const INVALID_ENDPOINT_TEXT = "Invalid Ollama endpoint URL. Must start with http:// or https://";

export interface OllamaList {
  endpoint: string;
  setEndpoint: (text: string) => void;
  check: EndpointCheck;
  lastFetched: string;
  models: OllamaModel[];
  error: string;
  notInstalled: boolean;
  setNotInstalled: (on: boolean) => void;
  fetching: boolean;
  // A fetch has ended (with or without models) since the provider became "ollama".
  fetched: boolean;
  fetchModels: (silent: boolean) => Promise<void>;
}

export function useOllamaList(active: boolean, storedEndpoint: string | null, pulls: OllamaPulls): OllamaList {
  const [endpoint, setEndpointText] = useState(storedEndpoint ?? "");
  const [check, setCheck] = useState<EndpointCheck>("none");
  const [lastFetched, setLastFetched] = useState("");
  const [models, setModels] = useState<OllamaModel[]>([]);
  const [error, setError] = useState("");
  const [notInstalled, setNotInstalled] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [fetched, setFetched] = useState(false);
  const cache = useRef(new Map<string, OllamaModel[]>());
  const loadedOnce = useRef(false);
  const endpointNow = useRef(endpoint);
  endpointNow.current = endpoint;
  const typed = useRef(false);

  // The stored endpoint fills the field until the user types in it.
  useEffect(() => {
    if (!typed.current) setEndpointText(storedEndpoint ?? "");
  }, [storedEndpoint]);

  useEffect(() => {
    const timer = setTimeout(() => setCheck(checkEndpoint(endpoint)), ENDPOINT_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [endpoint]);

  const setEndpoint = useCallback(
    (text: string) => {
      typed.current = true;
      setEndpointText(text);
      const trimmed = text.trim();
      const cached = cache.current.get(trimmed);
      // The last fetched endpoint typed back shows its list again, as a cached one does:
      // whatever was typed in between has emptied the list.
      if (trimmed === lastFetched || (cached && cached.length > 0)) {
        setModels(cached ?? []);
        setLastFetched(trimmed);
        setError("");
      } else {
        setModels([]);
        setError("");
      }
    },
    [lastFetched],
  );

  const fetchModels = useCallback(async (silent: boolean) => {
    const trimmed = endpointNow.current.trim();
    if (trimmed && checkEndpoint(trimmed) !== "valid") {
      setError(INVALID_ENDPOINT_TEXT);
      if (!silent) toast.error(INVALID_ENDPOINT_TEXT);
      return;
    }
    setFetching(true);
    try {
      const list = await call("get_ollama_models", { endpoint: trimmed || null });
      // An answer for an endpoint the user has since left is only cached.
      cache.current.set(trimmed, list);
      if (endpointNow.current.trim() !== trimmed) return;
      setModels(list);
      setLastFetched(trimmed);
      setError("");
      setNotInstalled(false);
    } catch (failure) {
      const text = errorText(failure) || OLLAMA_LIST_FALLBACK_ERROR;
      setError(text);
      setNotInstalled(isOllamaUnreachableError(text));
      if (!silent) toast.error(text);
    } finally {
      setFetching(false);
      setFetched(true);
    }
  }, []);

  useEffect(() => {
    if (active && !loadedOnce.current) {
      loadedOnce.current = true;
      void fetchModels(true);
    }
    if (!active && loadedOnce.current) {
      loadedOnce.current = false;
      setModels([]);
      setError("");
      setNotInstalled(false);
      setFetched(false);
    }
  }, [active, fetchModels]);

  // A model that leaves the running pulls is listed again.
  const pulling = useRef<ReadonlySet<string>>(pulls.downloadingModels);
  useEffect(() => {
    const before = pulling.current;
    pulling.current = pulls.downloadingModels;
    if (!active) return;
    for (const model of before) {
      if (!pulls.downloadingModels.has(model)) {
        void fetchModels(true);
        return;
      }
    }
  }, [pulls.downloadingModels, active, fetchModels]);

  return { endpoint, setEndpoint, check, lastFetched, models, error, notInstalled, setNotInstalled, fetching, fetched, fetchModels };
}
