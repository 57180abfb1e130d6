// The desktop window's transport: the object the desktop shell injects into every page
// of the application's origin before any page script runs.
import { type CommandArgs, type EventRoute, EventFanOut, type Transport, errorText } from "./transport";

export interface VelmoraIpc {
  readonly label: string;
  readonly os: string;
  // Resolves with a JSON value or a Uint8Array; rejects with the error text.
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  // Every event addressed to this window, in order, with its payload already parsed.
  onEvent(callback: (name: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: VelmoraIpc;
  }
}

export function createWebKitTransport(ipc: VelmoraIpc): Transport {
  const events = new EventFanOut();
  ipc.onEvent((name, payload) => events.deliver(name, payload));
  return {
    kind: "webkit",
    label: ipc.label,
    async invoke(cmd, args) {
      try {
        return await ipc.invoke(cmd, args ?? {});
      } catch (error) {
        throw errorText(error);
      }
    },
    route(name, deliver): EventRoute {
      return { ready: Promise.resolve(), remove: events.add(name, deliver) };
    },
  };
}
