import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportEnd, type Link } from "./link";
import { SerialLink } from "./serial";
import { SocketLink } from "./socket";
import { installFakeBridge, restoreGlobals, watch, type FakeBridge } from "./testing";
import { WebSerialLink, type WebSerialPort } from "./web-serial";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(restoreGlobals);

// A device that vanished (process stopped, WiFi gone) may never confirm the release: close()
// must come back anyway, well within a second, so that Disconnect never seems dead.
describe("close() when the transport never confirms", () => {
  const never = (): Promise<never> => new Promise<never>(() => {});
  let closeAsked = false;

  it.each([
    {
      kind: "SerialLink",
      make: async (): Promise<Link> => {
        bridge.answer.serial_open = () => 2;
        bridge.answer.serial_close = never;
        return SerialLink.open("/dev/ttyUSB0");
      },
      asked: () => bridge.commands("serial_close").length > 0,
    },
    {
      kind: "SocketLink",
      make: async (): Promise<Link> => {
        bridge.answer.ws_connect = () => 4;
        bridge.answer.ws_send = never;
        return SocketLink.connect("192.168.4.1");
      },
      asked: () => bridge.commands("ws_send").some((c) => c.includes('"Close"')),
    },
    {
      kind: "WebSerialLink",
      make: async (): Promise<Link> => {
        // A port whose write is stuck (the device stopped reading) and whose close never ends.
        const port: WebSerialPort = {
          readable: new ReadableStream<Uint8Array>(),
          writable: new WritableStream<Uint8Array>({ write: never }),
          open: async () => {},
          close: () => {
            closeAsked = true;
            return never();
          },
        };
        const link = new WebSerialLink(port);
        await link.open();
        link.send("#PING");
        return link;
      },
      asked: () => closeAsked,
    },
  ])("$kind", async ({ make, asked }) => {
    closeAsked = false;
    const link = await make();
    const seen = watch(link);
    vi.useFakeTimers();
    let done = false;
    void link.close().then(() => (done = true));
    expect(link.closing).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(true);
    expect(asked()).toBe(true);
    expect(seen.closes).toEqual([]);
  });

  it("waits no longer than the transport needs", async () => {
    vi.useFakeTimers();
    bridge.answer.serial_open = () => 2;
    const link = await SerialLink.open("/dev/ttyUSB0");
    let done = false;
    void link.close().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

// Every link ends itself through this one helper: the end is reported once, after the transport
// was given back, and never once the link is closing (closed by the page, or ended before).
describe("reportEnd", () => {
  it.each([
    { closing: false, reported: true, steps: ["release", "report bye"] },
    { closing: true, reported: false, steps: [] },
  ])("on a link with closing $closing", ({ closing, reported, steps }) => {
    const seen: string[] = [];
    const link = { closing, onClose: (reason: string) => seen.push(`report ${reason}`) };
    const release = (): void => {
      seen.push(link.closing ? "release" : "release while open");
    };
    expect(reportEnd(link, "bye", release)).toBe(reported);
    expect(reportEnd(link, "again", release)).toBe(false);
    expect({ closing: link.closing, seen }).toEqual({ closing: true, seen: steps });
  });
});
