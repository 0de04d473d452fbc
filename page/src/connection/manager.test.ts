// The connection manager's overlap rules and how it hands sessions out, on fake links, a fake
// view and fake timers, without a page. The page's flows as a user meets them are in the browser
// tests; here are the rules that need a clock.
import { describe, expect, it, vi } from "vitest";
import type { DeviceSession } from "../session";
import { FakeLink } from "../testing/fake-link";
import {
  deferred,
  dotState,
  hidden,
  manager,
  openLatest,
  opens,
  text,
  useHarness,
  view,
} from "./testing";

useHarness();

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

describe("handing sessions out", () => {
  it("each new session before it starts, null once it ends by loss or Disconnect", async () => {
    const m = manager();
    type Handed = { session: DeviceSession | null; sentSoFar: number; current: boolean };
    const handed: Handed[] = [];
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
