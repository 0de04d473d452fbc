import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, restoreGlobals, watch } from "./testing";
import type { PortInfo } from "../bridge";
import {
  grantedPortName,
  watchWebSerial,
  WebSerialLink,
  webSerialLabel,
  type WebSerialPort,
} from "./web-serial";

afterEach(restoreGlobals);

describe("webSerialLabel", () => {
  it.each([
    { info: {}, label: "USB" },
    { info: { usbVendorId: 0x303a, usbProductId: 0x1001 }, label: "USB 303a:1001" },
    { info: { usbVendorId: 0x10c4, usbProductId: 0xea60 }, label: "USB 10c4:ea60" },
    { info: { usbVendorId: 0x1a }, label: "USB 001a:0000" },
  ])("$label", ({ info, label }) => {
    expect(webSerialLabel(info)).toBe(label);
  });
});

describe("WebSerialLink", () => {
  // A port over real web streams: the test pushes chunks and ends or fails the stream.
  function fakePort(options: { signalsFail?: boolean; info?: object } = {}) {
    let source!: ReadableStreamDefaultController<Uint8Array>;
    const writes: string[] = [];
    let failWrites: string | null = null;
    const calls: string[] = [];
    const port = {
      readable: new ReadableStream<Uint8Array>({ start: (c) => void (source = c) }),
      writable: new WritableStream<Uint8Array>({
        write: (chunk) => {
          if (failWrites !== null) throw new Error(failWrites);
          writes.push(new TextDecoder().decode(chunk));
        },
      }),
      open: async (o: object) => void calls.push(`open ${JSON.stringify(o)}`),
      setSignals: async (s: object) => {
        calls.push(`signals ${JSON.stringify(s)}`);
        if (options.signalsFail) throw new Error("not supported");
      },
      getInfo: () => options.info ?? {},
      close: async () => void calls.push("close"),
    } satisfies WebSerialPort;
    return {
      port,
      calls,
      writes,
      push: (text: string) => source.enqueue(new TextEncoder().encode(text)),
      end: () => source.close(),
      fail: (text: string) => source.error(new Error(text)),
      failWrites: (text: string) => (failWrites = text),
    };
  }

  it("opens at 460800 baud with a 16384-byte buffer, DTR and RTS off, labelled by its ids", async () => {
    const fake = fakePort({ signalsFail: true, info: { usbVendorId: 0x303a, usbProductId: 0x1001 } });
    const link = new WebSerialLink(fake.port);
    await link.open();
    expect(fake.calls).toEqual([
      'open {"baudRate":460800,"bufferSize":16384}',
      'signals {"dataTerminalReady":false,"requestToSend":false}',
    ]);
    expect({ kind: link.kind, label: link.label }).toEqual({ kind: "usb", label: "USB 303a:1001" });
  });

  it("delivers lines and reports the stream's end once as \"port closed\", giving the port back", async () => {
    const fake = fakePort();
    const link = new WebSerialLink(fake.port);
    await link.open();
    const seen = watch(link);
    fake.push("#HELLO 1\r\nx");
    fake.push("y\n");
    fake.end();
    await vi.waitFor(() => expect(seen.closes).toEqual(["port closed"]));
    expect(seen.lines).toEqual(["#HELLO 1", "xy"]);
    await vi.waitFor(() => expect(fake.calls).toContain("close"));
  });

  it("reports a read failure's text", async () => {
    const fake = fakePort();
    const link = new WebSerialLink(fake.port);
    await link.open();
    const seen = watch(link);
    fake.fail("The device has been lost.");
    await vi.waitFor(() => expect(seen.closes).toEqual(["The device has been lost."]));
  });

  it("writes UTF-8 lines ended by \\n; a failed write is reported once", async () => {
    const fake = fakePort();
    const link = new WebSerialLink(fake.port);
    await link.open();
    const seen = watch(link);
    link.send("#SET 1 x=€");
    await vi.waitFor(() => expect(fake.writes).toEqual(["#SET 1 x=€\n"]));
    fake.failWrites("write failed");
    link.send("#PING");
    link.send("#PING");
    await vi.waitFor(() => expect(seen.closes).toEqual(["write failed"]));
    await flush();
    expect(seen.closes).toEqual(["write failed"]);
  });

  it("close() ends the read loop without a report and closes the port", async () => {
    const fake = fakePort();
    const link = new WebSerialLink(fake.port);
    await link.open();
    const seen = watch(link);
    await link.close();
    await flush();
    expect(fake.calls).toContain("close");
    expect(seen.closes).toEqual([]);
  });
});

// A refusal whose text says the port is held must read as the native side's busy ports do; any
// other failure passes on as it came.
describe("WebSerialLink's refused open", () => {
  const refusing = (error: unknown): WebSerialPort => ({
    readable: null,
    writable: null,
    open: async () => {
      throw error;
    },
    close: async () => {},
  });
  const failureOf = (port: WebSerialPort): Promise<unknown> =>
    new WebSerialLink(port).open().then(
      () => "opened",
      (e: unknown) => e,
    );

  it.each([
    ["NetworkError", "The device is busy.", "busy: The device is busy."],
    ["NetworkError", "Port IN USE by another application", "busy: Port IN USE by another application"],
    ["InvalidStateError", "Access is denied.", "busy: Access is denied."],
    ["NetworkError", "Accesso negato.", "busy: Accesso negato."],
  ])("%s %j becomes %j", async (name, message, text) => {
    const failure = await failureOf(refusing(new DOMException(message, name)));
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it.each([
    ["Chromium's held port", new DOMException("Failed to open serial port.", "NetworkError")],
    ["an open port", new DOMException("The port is already open.", "InvalidStateError")],
    ["a SecurityError", new DOMException("Access to the port is not allowed.", "SecurityError")],
    ["a TypeError", new TypeError("Failed to read the 'baudRate' property.")],
    ["a plain string", "refused"],
    ["nothing", undefined],
  ])("%s passes on unchanged", async (_, error) => {
    expect(await failureOf(refusing(error))).toBe(error);
  });
});

// A granted port comes back: the browser fires "connect" at it (heard on navigator.serial, where
// it bubbles), possibly as a new port object; the page opens it again by name, without a chooser.
describe("granted ports opened again", () => {
  const opened: string[] = [];
  const portOf = (tag: string, info: object): WebSerialPort => ({
    readable: null,
    writable: null,
    open: async () => void opened.push(tag),
    getInfo: () => info,
    close: async () => {},
  });
  function stubSerial(chosen: WebSerialPort) {
    const handlers = new Set<(event: Event) => void>();
    vi.stubGlobal("navigator", {
      serial: {
        requestPort: async () => chosen,
        addEventListener: (_: string, handler: (event: Event) => void) => void handlers.add(handler),
        removeEventListener: (_: string, handler: (event: Event) => void) =>
          void handlers.delete(handler),
      },
    });
    return {
      handlers,
      connect: (port: WebSerialPort) => {
        for (const handler of [...handlers]) handler({ target: port } as unknown as Event);
      },
    };
  }

  it("hears a granted port plugged back in by its USB ids, and reopens the newest of that name", async () => {
    const ids = { usbVendorId: 0x303a, usbProductId: 0x1001 };
    const serial = stubSerial(portOf("picked", ids));
    const picked = await WebSerialLink.pick();
    expect(picked.portName).toBe("USB 303a:1001");

    const heard: PortInfo[][] = [];
    const stop = watchWebSerial((ports) => heard.push(ports));
    const replugged = portOf("replugged", ids);
    serial.connect(replugged);
    expect(heard).toEqual([[{ name: "USB 303a:1001", label: "USB 303a:1001", usb: true }]]);

    const again = await WebSerialLink.reopen("USB 303a:1001");
    expect(again.port).toBe(replugged);
    expect(opened.slice(-2)).toEqual(["picked", "replugged"]);
    await expect(WebSerialLink.reopen("USB 303a:1002")).rejects.toThrow(
      "not a granted port: USB 303a:1002",
    );

    stop();
    expect(serial.handlers.size).toBe(0);
    serial.connect(replugged);
    expect(heard).toHaveLength(1);
  });

  it("names ports without USB ids apart, each for as long as the page lives", () => {
    const a = portOf("a", {});
    const b = portOf("b", {});
    const name = grantedPortName(a);
    expect(name).toMatch(/^USB #\d+$/);
    expect(grantedPortName(a)).toBe(name);
    expect(grantedPortName(b)).not.toBe(name);
  });
});
