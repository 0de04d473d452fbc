// What follows a lost link or a failed connect: the quick USB retry, the fixed host's reconnect
// on the timers the manager is given, and the browser's USB port that is held elsewhere.
import { describe, expect, it, vi } from "vitest";
import type { Link } from "../links/link";
import { FakeLink } from "../testing/fake-link";
import {
  deferred,
  dotState,
  getItem,
  hidden,
  manager,
  openLatest,
  opens,
  text,
  useHarness,
  view,
} from "./testing";

useHarness();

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

describe("timers", () => {
  it("a fixed host's reconnect waits on the timers it is given; Disconnect clears it", async () => {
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
