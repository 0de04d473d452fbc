// The connection manager under test: a fake view kept as plain fields, fake links opened on the
// test's word, settings in a map. Shared by the manager's test files.
import { afterEach, beforeEach, vi } from "vitest";
import type { PortInfo } from "../bridge";
import type { HostFlags } from "../host";
import type { Link } from "../links/link";
import { DeviceSession } from "../session";
import { type Deferred, deferred } from "../testing/deferred";
import { FakeLink } from "../testing/fake-link";
import { translate } from "../texts";
import { ConnectionManager } from "./manager";
import type { ConnectionDeps, ConnectionView, IndicatorState } from "./types";

export { type Deferred, deferred };

/** What a user would see, kept as plain fields. */
export class FakeView implements ConnectionView {
  dialogShown = false;
  msg = "";
  host = "";
  port = "";
  ports: string[] = [];
  usbOffered = true;
  state: IndicatorState = "off";
  label = "";
  wifiSetup = false;
  /** Whether the message is the no-ports hint. */
  noPorts = false;
  /** Whether the note that the page waits for the device to come back shows. */
  waiting = false;
  /** The hint beside the indicator; "" while none shows. */
  hint = "";
  openDialog(message: string, host: string): void {
    this.dialogShown = true;
    this.showMessage(message);
    if (this.host === "") this.host = host;
  }
  hideDialog(): void {
    this.dialogShown = false;
  }
  showMessage(text: string): void {
    this.msg = text;
    this.noPorts = false;
  }
  showNoPorts(): void {
    this.msg = translate("noPorts");
    this.noPorts = true;
  }
  clearNoPorts(): void {
    if (this.noPorts) this.showMessage("");
  }
  selectedPort(): string {
    return this.port;
  }
  showPorts(ordered: readonly PortInfo[], selected: string): void {
    this.ports = ordered.map((p) => p.name);
    this.port = selected;
    this.usbOffered = ordered.length > 0;
  }
  showIndicator(state: IndicatorState, text: string): void {
    this.state = state;
    this.label = text;
  }
  showWifiSetup(shown: boolean): void {
    this.wifiSetup = shown;
  }
  showWaiting(shown: boolean): void {
    this.waiting = shown;
  }
  showHint(text: string): void {
    this.hint = text;
  }
}


export let view = new FakeView();
export const stored = new Map<string, string>();
export const text = (id: "c_msg" | "connLabel"): string => (id === "c_msg" ? view.msg : view.label);
export const hidden = (id: "connect"): boolean => id === "connect" && !view.dialogShown;
export const dotState = (): string => `dot ${view.state}`;
export const getItem = (key: string): string | null => stored.get(key) ?? null;

export const desktop: HostFlags = {
  isDesktop: true,
  hasWebSerial: false,
  servedByDevice: false,
  secureOnly: false,
  fixedHost: "",
};

/** Every open attempt, in order; each is answered by the test. */
export const opens: Array<{ name: string; answer: Deferred<Link> }> = [];

/** Who hears port changes now (subscribed and not yet stopped), and the log's lines. */
export const portListeners = new Set<(ports: PortInfo[]) => void>();
export const logged: string[] = [];

/** A port change as the shell reports it: to every current listener. */
export function portsChange(ports: PortInfo[]): void {
  for (const listener of [...portListeners]) listener(ports);
}

/** A port list of these names, as the shell lists ports that are not USB. */
export const listOf = (...names: string[]): PortInfo[] =>
  names.map((name) => ({ name, label: name, usb: false }));

export function manager(flags: Partial<HostFlags> = {}, deps: Partial<ConnectionDeps> = {}) {
  const open = (name: string): Promise<Link> => {
    const answer = deferred<Link>();
    opens.push({ name, answer });
    return answer.promise;
  };
  const m = new ConnectionManager({ ...desktop, ...flags }, view, {
    openSerial: open,
    pickSerial: open.bind(null, "USB"),
    connectSocket: open,
    listPorts: async () => [
      { name: "/dev/ttyS0", label: "ttyS0", usb: false },
      { name: "/dev/ttyUSB0", label: "CP2102 (ttyUSB0)", usb: true },
    ],
    watchPorts: (onPorts) => {
      // Each subscription its own entry, even for the same function.
      const listener = (ports: PortInfo[]): void => onPorts(ports);
      portListeners.add(listener);
      return () => void portListeners.delete(listener);
    },
    log: (line) => void logged.push(line),
    makeSession: (link) => new DeviceSession(link),
    now: () => Date.now(),
    timers: {
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    settings: {
      read: (key) => stored.get(key) ?? "",
      write: (key, value) => void stored.set(key, value),
    },
    ...deps,
  });
  m.start();
  return m;
}

/** Answers the latest open attempt with a new link and lets the manager attach it. */
export async function openLatest(kind: "usb" | "wifi" = "usb"): Promise<FakeLink> {
  const attempt = opens.at(-1);
  if (!attempt) throw new Error("no open attempt");
  const link = new FakeLink(kind, attempt.name);
  attempt.answer.resolve(link);
  await vi.advanceTimersByTimeAsync(0);
  return link;
}

/** A fresh view, no settings, no open attempts. */
export function resetHarness(): void {
  view = new FakeView();
  stored.clear();
  opens.length = 0;
  portListeners.clear();
  logged.length = 0;
}

/** Each test of the calling file starts on a fresh harness with fake timers. */
export function useHarness(): void {
  beforeEach(() => {
    resetHarness();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}
