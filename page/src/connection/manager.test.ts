// The connection manager's timing and overlap rules, on fake links, a fake view and fake timers,
// without a page. The page's flows as a user meets them are in the browser tests; here are the
// rules that need a clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PortInfo } from "../bridge";
import type { Link } from "../links";
import { DeviceSession } from "../session";
import { FakeLink } from "../testing/fake-link";
import { ConnectionManager } from "./manager";
import type { ConnectionDeps, ConnectionView, HostFlags, IndicatorState } from "./types";

/** What a user would see, kept as plain fields. */
class FakeView implements ConnectionView {
  dialogShown = false;
  msg = "";
  host = "";
  port = "";
  ports: string[] = [];
  usbOffered = true;
  state: IndicatorState = "off";
  label = "";
  wifiSetup = false;
  openDialog(message: string, host: string): void {
    this.dialogShown = true;
    this.msg = message;
    if (this.host === "") this.host = host;
  }
  hideDialog(): void {
    this.dialogShown = false;
  }
  showMessage(text: string): void {
    this.msg = text;
  }
  message(): string {
    return this.msg;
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
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: Error): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let view: FakeView;
let stored: Map<string, string>;
const text = (id: "c_msg" | "connLabel"): string => (id === "c_msg" ? view.msg : view.label);
const hidden = (id: "connect"): boolean => id === "connect" && !view.dialogShown;
const dotState = (): string => `dot ${view.state}`;
const getItem = (key: string): string | null => stored.get(key) ?? null;

const desktop: HostFlags = {
  isDesktop: true,
  hasWebSerial: false,
  servedByDevice: false,
  secureOnly: false,
  fixedHost: "",
};

/** Every open attempt, in order; each is answered by the test. */
let opens: Array<{ name: string; answer: Deferred<Link> }>;

function manager(flags: Partial<HostFlags> = {}, deps: Partial<ConnectionDeps> = {}) {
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
async function openLatest(kind: "usb" | "wifi" = "usb"): Promise<FakeLink> {
  const attempt = opens.at(-1);
  if (!attempt) throw new Error("no open attempt");
  const link = new FakeLink(kind, attempt.name);
  attempt.answer.resolve(link);
  await vi.advanceTimersByTimeAsync(0);
  return link;
}

beforeEach(() => {
  view = new FakeView();
  stored = new Map();
  opens = [];
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("routing", () => {
  it("an unusable description still reaches the firmware dialog and is logged as a console line", async () => {
    const firmwareInfoArrived = vi.fn();
    const consoleLines: string[] = [];
    const m = manager();
    // As the page hands each session out: the panel first, then the firmware dialog, the log.
    m.onSession((session) => {
      session?.on("info", () => {
        throw new TypeError("params is not iterable");
      });
      session?.on("info", firmwareInfoArrived);
      session?.on("console", (line) => consoleLines.push(line));
    });
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    const link = await openLatest();
    expect(m.current).not.toBeNull();
    firmwareInfoArrived.mockClear();
    link.onLine('#I {"fw":"7g.4"}');
    expect(firmwareInfoArrived).toHaveBeenCalledTimes(1);
    // The session reports the line it could not handle as a console line, in the log.
    expect(consoleLines.at(-1)).toBe('#I {"fw":"7g.4"}');
  });
});

describe("quick USB retry", () => {
  it("retries an early loss once, 500 ms later, on the selected port; then gives up", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0); // the port list
    view.port = "/dev/ttyS0";
    void m.connectUsbLink(false);
    const first = await openLatest();
    expect(m.current?.link).toBe(first);

    await vi.advanceTimersByTimeAsync(999);
    first.end("Input/output error");
    expect(m.current).toBeNull();
    expect(dotState()).toBe("dot wait");
    expect(text("connLabel")).toBe("/dev/ttyS0 · Connecting...");
    expect(hidden("connect")).toBe(true);

    await vi.advanceTimersByTimeAsync(499);
    expect(opens).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(opens.map((o) => o.name)).toEqual(["/dev/ttyS0", "/dev/ttyS0"]);
    const second = await openLatest();
    expect(m.current?.link).toBe(second);

    second.end("port closed");
    expect(dotState()).toBe("dot off");
    expect(hidden("connect")).toBe(false);
    expect(text("c_msg")).toBe("Disconnected (port closed)");
    await vi.advanceTimersByTimeAsync(5000);
    expect(opens).toHaveLength(2);
  });

  it("skips a loss 1000 ms after opening and a WiFi loss; a user connect re-arms it", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    const late = await openLatest();
    await vi.advanceTimersByTimeAsync(1000);
    late.end("port closed");
    expect(text("c_msg")).toBe("Disconnected (port closed)");

    void m.connectWifiLink("velmora.local", false);
    const wifi = await openLatest("wifi");
    wifi.end("connection closed");
    expect(text("c_msg")).toBe("Disconnected (connection closed)");

    m.usbRetryUsed = true;
    void m.connectUsbLink(false);
    expect(m.usbRetryUsed).toBe(false);
    (await openLatest()).end("port closed");
    expect(dotState()).toBe("dot wait");
    await vi.advanceTimersByTimeAsync(500);
    expect(opens).toHaveLength(4);
  });

  it("a failed retry leaves the header off and the dialog with the error", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    (await openLatest()).end("port closed");
    await vi.advanceTimersByTimeAsync(500);
    opens.at(-1)?.answer.reject(new Error("busy: Device or resource busy"));
    await vi.advanceTimersByTimeAsync(0);
    expect(dotState()).toBe("dot off");
    expect(text("connLabel")).toBe("Disconnected");
    expect(hidden("connect")).toBe(false);
    expect(text("c_msg")).toMatch(/^The port \/dev\/ttyUSB0 is in use by another program/);
  });

  it("Disconnect during a pending retry cancels it", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    (await openLatest()).end("port closed");
    await m.disconnect();
    await vi.advanceTimersByTimeAsync(5000);
    expect(opens).toHaveLength(1);
    expect(dotState()).toBe("dot off");
  });
});

describe("overlapping connects", () => {
  it("keeps the first link that attaches and closes one that opens afterwards", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    void m.connectWifiLink("10.0.0.7", false);
    const [usbAttempt, wifiAttempt] = opens;
    const wifi = new FakeLink("wifi", "10.0.0.7");
    wifiAttempt?.answer.resolve(wifi);
    await vi.advanceTimersByTimeAsync(0);
    const usb = new FakeLink("usb", "/dev/ttyUSB0");
    usbAttempt?.answer.resolve(usb);
    await vi.advanceTimersByTimeAsync(0);

    expect(m.current?.link).toBe(wifi);
    expect(usb.closing).toBe(true);
    expect(usb.sent).toEqual([]); // no session ever spoke on it
    expect(wifi.closing).toBe(false);
  });

  it("of two USB opens (a double click) keeps the newer, whose port the native side holds", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    void m.connectUsbLink(false);
    const older = new FakeLink("usb", "/dev/ttyUSB0");
    opens[0]?.answer.resolve(older);
    await vi.advanceTimersByTimeAsync(0);
    expect(older.closing).toBe(true);
    expect(m.current).toBeNull();
    const newer = await openLatest();
    expect(m.current?.link).toBe(newer);
    expect(newer.closing).toBe(false);

    // The older open failing late says nothing over the newer one's session either.
    await m.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectUsbLink(false);
    void m.connectUsbLink(false);
    const [, , first, second] = opens;
    first?.answer.reject(new Error("busy: Device or resource busy"));
    await vi.advanceTimersByTimeAsync(0);
    expect(text("c_msg")).toBe("Connecting...");
    second?.answer.resolve(new FakeLink("usb", "/dev/ttyUSB0"));
    await vi.advanceTimersByTimeAsync(0);
    expect(dotState()).toBe("dot wait");
  });

  it("a failure that arrives after another link attached changes nothing", async () => {
    const m = manager({ fixedHost: "velmora.local" });
    // start-up already dials the fixed host; the user also connects over USB meanwhile
    await m.refreshPorts();
    void m.connectUsbLink(false);
    const wifiAttempt = opens[0];
    const link = await openLatest();
    wifiAttempt?.answer.reject(new Error("timeout"));
    await vi.advanceTimersByTimeAsync(3000);
    expect(m.current?.link).toBe(link);
    expect(dotState()).toBe("dot wait");
    expect(opens).toHaveLength(2); // no reconnect was scheduled
  });

  it("a link that opens after Disconnect is closed", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectWifiLink("a.local", false);
    const a = await openLatest("wifi");
    void m.connectWifiLink("b.local", false);
    await m.disconnect();
    expect(a.closing).toBe(true);
    const b = await openLatest("wifi");
    expect(b.closing).toBe(true);
    expect(m.current).toBeNull();
    expect(dotState()).toBe("dot off");
  });
});

describe("replacing a session", () => {
  it("Disconnect does not undo a connection made while the old link was closing", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectWifiLink("a.local", false);
    const a = await openLatest("wifi");
    const closed = deferred<void>();
    a.closeWait = closed.promise;
    const disconnecting = m.disconnect();
    void m.connectWifiLink("b.local", false);
    const b = await openLatest("wifi");
    closed.resolve();
    await disconnecting;
    expect(m.current?.link).toBe(b);
    expect(b.closing).toBe(false);
    expect(dotState()).toBe("dot wait");
    expect(text("connLabel")).toBe("b.local · Waiting for the device...");
    expect(hidden("connect")).toBe(true);
  });

  it("a newer attach closes the current session silently: requests fail, pings stop", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    void m.connectWifiLink("a.local", false);
    const a = await openLatest("wifi");
    const waiting = m.current?.request("MODE", "F");
    const failed = expect(waiting).rejects.toThrow("disconnected");
    void m.connectWifiLink("b.local", false);
    const b = await openLatest("wifi");
    expect(m.current?.link).toBe(b);
    expect(a.closing).toBe(true);
    expect(a.sent).toEqual(["#MODE 1 F", "#BYE"]);
    await vi.advanceTimersByTimeAsync(3000);
    await failed;
    expect(a.sent).toEqual(["#MODE 1 F", "#BYE"]);
    expect(b.sent).toEqual(["#PING", "#PING", "#PING"]);
    // Nothing of the old session's end reaches the page.
    expect(text("connLabel")).toBe("b.local · Waiting for the device...");
    expect(hidden("connect")).toBe(true);
  });
});

describe("fixed host", () => {
  it("retries a failed connect every 2000 ms silently, and reconnects after a loss", async () => {
    const m = manager({ fixedHost: "velmora.local" });
    expect(hidden("connect")).toBe(true);
    expect(text("connLabel")).toBe("velmora.local · Connecting...");
    opens[0]?.answer.reject(new Error("connection failed"));
    await vi.advanceTimersByTimeAsync(1999);
    expect(opens).toHaveLength(1);
    expect(dotState()).toBe("dot off");
    await vi.advanceTimersByTimeAsync(1);
    expect(opens.map((o) => o.name)).toEqual(["velmora.local", "velmora.local"]);
    expect(text("c_msg")).toBe("");

    const link = await openLatest("wifi");
    expect(m.current?.link).toBe(link);
    link.end("connection closed");
    expect(hidden("connect")).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(opens).toHaveLength(3);
  });
});

describe("in an ordinary browser", () => {
  it("a port held elsewhere is named USB; the port is neither remembered nor retried", async () => {
    let answer = deferred<Link>();
    const m = manager({ isDesktop: false, hasWebSerial: true }, { pickSerial: () => answer.promise });
    void m.connectUsbLink(false);
    // Web Serial's refusal, as the browser's USB link reports it.
    answer.reject(new Error("busy: Access is denied."));
    await vi.advanceTimersByTimeAsync(0);
    expect(text("c_msg")).toMatch(/^The port USB is in use by another program/);

    answer = deferred<Link>();
    void m.connectUsbLink(false);
    const link = new FakeLink("usb", "USB 303a:1001");
    answer.resolve(link);
    await vi.advanceTimersByTimeAsync(0);
    expect(text("connLabel")).toBe("USB 303a:1001 · Waiting for the device...");
    link.end("port closed");
    expect(text("c_msg")).toBe("Disconnected (port closed)");
    expect(dotState()).toBe("dot off");
    expect(getItem("vl.port")).toBeNull();
  });
});

describe("handing sessions out", () => {
  it("each new session before it starts, null once it ends by loss or Disconnect", async () => {
    const m = manager();
    const handed: Array<{ session: DeviceSession | null; sentSoFar: number; current: boolean }> = [];
    const stop = m.onSession((session) =>
      handed.push({
        session,
        sentSoFar: session ? (session.link as FakeLink).sent.length : -1,
        current: session === m.current,
      }),
    );
    void m.connectWifiLink("a.local", false);
    const a = await openLatest("wifi");
    void m.connectWifiLink("b.local", false);
    const b = await openLatest("wifi");
    // Nothing was said on a link before its session was handed out; the replaced one gets no null.
    expect(handed.map((h) => [h.session?.link, h.sentSoFar, h.current])).toEqual([
      [a, 0, true],
      [b, 0, true],
    ]);

    b.end("connection closed");
    expect(handed.at(-1)).toEqual({ session: null, sentSoFar: -1, current: true });
    expect(text("c_msg")).toBe("Disconnected (connection closed)");

    void m.connectWifiLink("c.local", false);
    await openLatest("wifi");
    await m.disconnect();
    expect(handed.map((h) => h.session?.link.label ?? null)).toEqual([
      "a.local",
      "b.local",
      null,
      "c.local",
      null,
    ]);

    stop();
    void m.connectWifiLink("d.local", false);
    await openLatest("wifi");
    expect(handed).toHaveLength(5);
  });

  it("a page listener of the lost session hears its end before the dialog opens", async () => {
    const m = manager();
    const seen: string[] = [];
    m.onSession((session) => {
      session?.on("closed", (reason) => seen.push(`${reason}, dialog shown: ${view.dialogShown}`));
    });
    void m.connectWifiLink("a.local", false);
    (await openLatest("wifi")).end("connection closed");
    expect(seen).toEqual(["connection closed, dialog shown: false"]);
    expect(hidden("connect")).toBe(false);
  });

  it("the indicator turns on once both records are there, at a status or a hello", async () => {
    const m = manager();
    void m.connectWifiLink("a.local", false);
    const link = await openLatest("wifi");
    link.onLine('#S {"mode":"F"}');
    expect(dotState()).toBe("dot wait");
    link.onLine('#I {"fw":"7g.4","params":[]}');
    expect(dotState()).toBe("dot wait");
    link.onLine('#E {"mode":"B"}');
    expect([dotState(), text("connLabel")]).toEqual(["dot on", "a.local · fw 7g.4"]);
    expect(m.indicatorState).toBe("on");
  });
});

describe("timers", () => {
  it("the reconnect to a fixed host waits on the timers it is given; Disconnect clears it", async () => {
    const waits: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const m = manager(
      { fixedHost: "velmora.local" },
      {
        timers: {
          setTimeout: (run, ms) => waits.push({ run, ms, cleared: false }) - 1,
          clearTimeout: (handle) => {
            const wait = waits[handle as number];
            if (wait) wait.cleared = true;
          },
        },
      },
    );
    opens[0]?.answer.reject(new Error("connection failed"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(opens).toHaveLength(1);
    expect(waits.map((w) => w.ms)).toEqual([2000]);
    waits[0]?.run();
    expect(opens.map((o) => o.name)).toEqual(["velmora.local", "velmora.local"]);
    opens[1]?.answer.reject(new Error("connection failed"));
    await vi.advanceTimersByTimeAsync(0);
    expect(waits.map((w) => [w.ms, w.cleared])).toEqual([
      [2000, false],
      [2000, false],
    ]);
    await m.disconnect();
    expect(waits[1]?.cleared).toBe(true);
  });
});
