// A bridge transport for tests: answers commands by name from a table, records every
// call, and delivers events on request.
import { installTransport } from "@/bridge";
import { type CommandArgs, EventFanOut, type Transport } from "@/bridge/transport";

export type Answerer = (args: CommandArgs) => unknown;

export interface FakeTransport extends Transport {
  calls: { cmd: string; args: CommandArgs }[];
  // Sends an event to the page as the back end would.
  send(name: string, payload: unknown): void;
  // Names of the commands called so far, in order.
  commandNames(): string[];
}

// Commands without an answer reject with "Command NAME not found", as the back end does.
// An answerer may throw (the call rejects with that) or return a promise.
export function fakeTransport(answers: Record<string, Answerer> = {}, label = "main"): FakeTransport {
  const events = new EventFanOut();
  let nextId = 1;
  const defaults: Record<string, Answerer> = {
    "plugin:event|listen": () => nextId++,
    "plugin:event|unlisten": () => null,
    "plugin:event|emit": () => null,
  };
  const table = { ...defaults, ...answers };
  const fake: FakeTransport = {
    kind: "http",
    label,
    calls: [],
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      const answer = table[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return await answer(args);
    },
    route(name, deliver) {
      return { ready: Promise.resolve(), remove: events.add(name, deliver) };
    },
    send: (name, payload) => events.deliver(name, payload),
    commandNames: () => fake.calls.map((call) => call.cmd),
  };
  return fake;
}

export function useFakeTransport(answers: Record<string, Answerer> = {}, label = "main"): FakeTransport {
  const fake = fakeTransport(answers, label);
  installTransport(fake);
  return fake;
}

// A promise with its settle functions outside, for answers that arrive when a test says.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
