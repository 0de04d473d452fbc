import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Ipc } from "./bridge";
import {
  BrowserSocketLink,
  fixedHostOf,
  isServedByDevice,
  LineSplitter,
  SerialLink,
  SocketLink,
  WebSerialLink,
  webSerialLabel,
  type Link,
  type PageAddress,
  type WebSerialPort,
} from "./links";

// A bridge whose every command answer and subscription is under the test's control.
class FakeBridge implements Ipc {
  readonly log: string[] = [];
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  /** The channels handed out and not released yet. */
  readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;
  readonly unlistened: string[] = [];
  /** What each command answers; a function may return a promise or throw a plain string. */
  answer: Record<string, (args: Record<string, unknown>) => unknown> = {};
  /** Subscriptions resolve only when the test says so, when set. */
  holdListens = false;
  private readonly held: Array<() => void> = [];

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.log.push(`${command} ${JSON.stringify(args)}`);
    const run = this.answer[command];
    try {
      return Promise.resolve(run ? run(args) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.log.push(`listen ${event}`);
    return new Promise((resolve) => {
      const subscribe = (): void => {
        const set = this.handlers.get(event) ?? new Set();
        set.add(handler);
        this.handlers.set(event, set);
        resolve(() => {
          this.unlistened.push(event);
          set.delete(handler);
        });
      };
      if (this.holdListens) this.held.push(subscribe);
      else subscribe();
    });
  }

  releaseListens(): void {
    for (const subscribe of this.held.splice(0)) subscribe();
  }

  channel(handler: (message: unknown) => void): number {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return id;
  }

  /** Optional, as in an older shell: a test may remove it. */
  closeChannel?: (id: number) => void = (id) => {
    this.channels.delete(id);
  };

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  subscribers(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  commands(name: string): string[] {
    return this.log.filter((entry) => entry.startsWith(name + " "));
  }
}

let bridge: FakeBridge;
const global = globalThis as unknown as { __VELMORA_IPC__?: Ipc };

beforeEach(() => {
  bridge = new FakeBridge();
  global.__VELMORA_IPC__ = bridge;
});
afterEach(() => {
  delete global.__VELMORA_IPC__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function watch(link: Link): { lines: string[]; closes: string[] } {
  const seen = { lines: [] as string[], closes: [] as string[] };
  link.onLine = (line) => seen.lines.push(line);
  link.onClose = (reason) => seen.closes.push(reason);
  return seen;
}

describe("SerialLink", () => {
  async function openLink(gen = 7): Promise<SerialLink> {
    bridge.answer.serial_open = () => gen;
    return SerialLink.open("/dev/ttyUSB0");
  }

  it("subscribes to both events, and only then opens the port at 460800 baud", async () => {
    bridge.holdListens = true;
    bridge.answer.serial_open = () => 3;
    const opening = SerialLink.open("/dev/ttyACM0");
    await flush();
    expect(bridge.log).toEqual(["listen serial-lines"]);
    bridge.releaseListens();
    await flush();
    bridge.releaseListens();
    const link = await opening;
    expect(bridge.log).toEqual([
      "listen serial-lines",
      "listen serial-closed",
      'serial_open {"name":"/dev/ttyACM0","baud":460800}',
    ]);
    expect({ label: link.label, kind: link.kind, gen: link.gen, closing: link.closing }).toEqual({
      label: "/dev/ttyACM0",
      kind: "usb",
      gen: 3,
      closing: false,
    });
  });

  it("passes a refused open's text on unchanged and leaves no subscription behind", async () => {
    bridge.answer.serial_open = () => {
      throw "busy: Device or resource busy";
    };
    await expect(SerialLink.open("/dev/ttyUSB0")).rejects.toThrow(
      /^busy: Device or resource busy$/,
    );
    expect(bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed")).toBe(0);
  });

  it("fails the open when the port ends while opening, instead of handing out a dead link", async () => {
    let finish: (gen: number) => void = () => {};
    bridge.answer.serial_open = () => new Promise<number>((resolve) => (finish = resolve));
    const opening = SerialLink.open("/dev/ttyUSB0");
    await flush();
    bridge.emit("serial-closed", "Input/output error");
    finish(4);
    await expect(opening).rejects.toThrow("Input/output error");
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":4}']);
  });

  it("drops lines until onLine is installed, then delivers each in order", async () => {
    const link = await openLink();
    bridge.emit("serial-lines", ["early"]);
    const seen = watch(link);
    bridge.emit("serial-lines", []);
    bridge.emit("serial-lines", ["#HELLO x", "console text"]);
    bridge.emit("serial-lines", ["#S {}"]);
    expect(seen.lines).toEqual(["#HELLO x", "console text", "#S {}"]);
  });

  it("writes each line with one \\n and does not wait for it", async () => {
    const link = await openLink();
    bridge.answer.serial_write = () => new Promise(() => {});
    link.send("#PING");
    link.send("#MODE 1 F");
    expect(bridge.commands("serial_write")).toEqual([
      'serial_write {"data":"#PING\\n"}',
      'serial_write {"data":"#MODE 1 F\\n"}',
    ]);
  });

  it("reports the port's end once and unsubscribes", async () => {
    const link = await openLink();
    const seen = watch(link);
    bridge.emit("serial-closed", "Input/output error");
    bridge.emit("serial-closed", "again");
    bridge.emit("serial-lines", ["after the end"]);
    expect(seen).toEqual({ lines: [], closes: ["Input/output error"] });
    expect(link.closing).toBe(true);
    expect(bridge.unlistened.sort()).toEqual(["serial-closed", "serial-lines"]);
  });

  it("closes its own generation after a refused write and reports the refusal once", async () => {
    const link = await openLink(9);
    const seen = watch(link);
    bridge.answer.serial_write = () => {
      throw "port not open";
    };
    // The close goes out once the link has ended and unsubscribed, before the report.
    let atClose: unknown;
    bridge.answer.serial_close = () => {
      atClose = {
        closing: link.closing,
        subscribers: bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed"),
        reported: [...seen.closes],
      };
      throw "ignored";
    };
    link.send("#PING");
    link.send("#PING");
    await flush();
    bridge.emit("serial-closed", "late event");
    expect(atClose).toEqual({ closing: true, subscribers: 0, reported: [] });
    expect(seen.closes).toEqual(["port not open"]);
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":9}']);
    expect(bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed")).toBe(0);
  });

  it("close() reports nothing, closes with the generation and ignores its failure", async () => {
    const link = await openLink(5);
    const seen = watch(link);
    bridge.answer.serial_close = () => {
      throw "no such port";
    };
    bridge.answer.serial_write = () => {
      throw "port not open";
    };
    const closed = link.close();
    expect(link.closing).toBe(true);
    await closed;
    link.send("#BYE");
    await flush();
    bridge.emit("serial-closed", "Input/output error");
    expect(seen.closes).toEqual([]);
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":5}']);
  });
});

describe("SocketLink", () => {
  const deliver = (message: unknown, channel = 1): void => bridge.channels.get(channel)?.(message);

  async function connectLink(): Promise<SocketLink> {
    bridge.answer.ws_connect = () => 42;
    return SocketLink.connect("192.168.4.1");
  }

  it("connects to ws://host:81/ with the host unchanged and passes text messages whole", async () => {
    const link = await connectLink();
    expect(bridge.commands("ws_connect")).toEqual([
      'ws_connect {"url":"ws://192.168.4.1:81/","channel":1}',
    ]);
    expect({ label: link.label, kind: link.kind, ws: link.ws }).toEqual({
      label: "192.168.4.1",
      kind: "wifi",
      ws: 42,
    });
    const seen = watch(link);
    deliver({ type: "Text", data: "#S {}\nnot split" });
    deliver({ type: "Binary", data: [1, 2] });
    deliver({ type: "Ping", data: [] });
    deliver({ type: "Text", data: "" });
    expect(seen).toEqual({ lines: ["#S {}\nnot split", ""], closes: [] });
  });

  it("keeps what arrives before the connect answer and hands it over once the session listens", async () => {
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("192.168.4.1");
    deliver({ type: "Text", data: "#I {}" });
    open(42);
    const link = await connecting;
    deliver({ type: "Text", data: "#S {}" });
    deliver({ type: "Close", data: null });
    const seen = watch(link);
    expect(seen).toEqual({ lines: [], closes: [] });
    await flush();
    expect(seen).toEqual({ lines: ["#I {}", "#S {}"], closes: ["connection closed"] });
    deliver({ type: "Text", data: "after" });
    expect(seen.lines).toHaveLength(2);
  });

  it("sends each line as one text message", async () => {
    const link = await connectLink();
    link.send("#PING");
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":42,"message":{"type":"Text","data":"#PING"}}',
    ]);
  });

  it("fails with the client's text when it cannot connect", async () => {
    bridge.answer.ws_connect = () => {
      throw "Connection refused";
    };
    await expect(SocketLink.connect("10.0.0.9")).rejects.toThrow(/^Connection refused$/);
  });

  it("reports the device's close once as \"connection closed\"", async () => {
    const link = await connectLink();
    const seen = watch(link);
    deliver({ type: "Close", data: { code: 1001, reason: "going away" } });
    deliver({ type: "Close", data: null });
    deliver({ type: "Text", data: "after" });
    expect(seen).toEqual({ lines: [], closes: ["connection closed"] });
  });

  it("after a failed send it disconnects and reports the failure once", async () => {
    const link = await connectLink();
    const seen = watch(link);
    bridge.answer.ws_send = (args) => {
      if ((args.message as { type: string }).type === "Text") throw "Broken pipe";
      return null;
    };
    link.send("#PING");
    link.send("#PING");
    await flush();
    deliver({ type: "Close", data: null });
    expect(seen.closes).toEqual(["Broken pipe"]);
    expect(bridge.commands("ws_send").filter((c) => c.includes('"Close"'))).toHaveLength(1);
  });

  it("close() sends Close 1000 \"Disconnected by client\" and reports nothing after", async () => {
    const link = await connectLink();
    const seen = watch(link);
    bridge.answer.ws_send = () => {
      throw "already closed";
    };
    await link.close();
    deliver({ type: "Close", data: { code: 1000, reason: "Disconnected by client" } });
    expect(seen.closes).toEqual([]);
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":42,"message":{"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}}}',
    ]);
  });

  it("times out after 6000 ms and closes a connection that opens later at once", async () => {
    vi.useFakeTimers();
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("velmora.local");
    const outcome = connecting.then(
      () => "open",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(5999);
    expect(bridge.commands("ws_send")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("timeout");

    open(77);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":77,"message":{"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}}}',
    ]);
  });

  // The shell keeps a channel's handler until the page releases it, and the handler holds the link
  // (and through it the session): every way a connection ends must give the channel back.
  it.each([
    { end: "the device closes it", run: async () => deliver({ type: "Close", data: null }) },
    {
      end: "a send fails",
      run: async (link: SocketLink) => {
        bridge.answer.ws_send = () => {
          throw "Broken pipe";
        };
        link.send("#PING");
        await flush();
      },
    },
    { end: "the page closes it", run: (link: SocketLink) => link.close() },
  ])("gives its channel back when $end", async ({ run }) => {
    const link = await connectLink();
    const seen = watch(link);
    expect(bridge.channels.size).toBe(1);
    await run(link);
    expect(bridge.channels.size).toBe(0);
    expect(seen.closes.length).toBeLessThanOrEqual(1);
  });

  it("a refused or timed-out connect gives its channel back, also when it opens late", async () => {
    vi.useFakeTimers();
    bridge.answer.ws_connect = () => {
      throw "Connection refused";
    };
    await expect(SocketLink.connect("10.0.0.9")).rejects.toThrow("Connection refused");
    expect(bridge.channels.size).toBe(0);

    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const outcome = SocketLink.connect("velmora.local").catch((e: Error) => e.message);
    expect(bridge.channels.size).toBe(1);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await outcome).toBe("timeout");
    expect(bridge.channels.size).toBe(0);
    open(8);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.channels.size).toBe(0);
    expect(bridge.commands("ws_send")).toHaveLength(1); // the late connection's Close
  });

  it("works on a shell that cannot release channels", async () => {
    delete bridge.closeChannel;
    const link = await connectLink();
    const seen = watch(link);
    await link.close();
    deliver({ type: "Text", data: "after close" });
    deliver({ type: "Close", data: null });
    expect(seen).toEqual({ lines: [], closes: [] });
  });

  it("honours a given timeout and a connection in time stops the timer", async () => {
    vi.useFakeTimers();
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("velmora.local", 200);
    await vi.advanceTimersByTimeAsync(150);
    open(3);
    const link = await connecting;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(link.closing).toBe(false);
    expect(bridge.commands("ws_send")).toEqual([]);
  });
});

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

describe("LineSplitter", () => {
  const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);
  const euro = bytes("€"); // three bytes

  it.each([
    { name: "lines split across chunks", chunks: [bytes("#HEL"), bytes("LO x\n#S"), bytes(" {}\n")], lines: ["#HELLO x", "#S {}"] },
    { name: "\\r\\n loses its \\r, an inner \\r stays", chunks: [bytes("a\r\nb\rc\n")], lines: ["a", "b\rc"] },
    { name: "only one \\r is dropped", chunks: [bytes("a\r\r\n")], lines: ["a\r"] },
    { name: "empty lines are skipped", chunks: [bytes("\n\r\n\nx\n")], lines: ["x"] },
    { name: "\\r\\n split between chunks", chunks: [bytes("ab\r"), bytes("\n")], lines: ["ab"] },
    { name: "unfinished text waits", chunks: [bytes("x\ny")], lines: ["x"] },
    {
      name: "a multi-byte character split between chunks arrives whole",
      chunks: [Uint8Array.of(0x41, euro[0]!), Uint8Array.of(euro[1]!), Uint8Array.of(euro[2]!, 0x0a)],
      lines: ["A€"],
    },
    { name: "invalid bytes become U+FFFD", chunks: [Uint8Array.of(0x61, 0xff, 0x62, 0x0a)], lines: ["a\ufffdb"] },
    { name: "4096 pending characters are kept", chunks: [bytes("x".repeat(4096)), bytes("\n")], lines: ["x".repeat(4096)] },
    {
      name: "more than 4096 pending characters are dropped; the rest is a line of its own",
      chunks: [bytes("x".repeat(3000)), bytes("y".repeat(1097)), bytes("tail\n")],
      lines: ["tail"],
    },
    {
      name: "a long line completed in the same chunk is delivered whole",
      chunks: [bytes("z".repeat(5000) + "\nnext\n")],
      lines: ["z".repeat(5000), "next"],
    },
  ])("$name", ({ chunks, lines }) => {
    const splitter = new LineSplitter();
    expect(chunks.flatMap((chunk) => splitter.push(chunk))).toEqual(lines);
  });
});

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

describe("BrowserSocketLink", () => {
  // The browser's WebSocket, reduced to what the link uses and driven by the test.
  class FakeSocket {
    static last: FakeSocket;
    readyState = 0;
    closed = 0;
    sent: string[] = [];
    onopen: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onclose: (() => void) | null = null;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    constructor(readonly url: string) {
      if (url.includes(" ")) throw new SyntaxError("The URL is invalid.");
      FakeSocket.last = this;
    }
    send(text: string): void {
      this.sent.push(text);
    }
    close(): void {
      this.closed += 1;
    }
    opened(): void {
      this.readyState = 1;
      this.onopen?.();
    }
    ended(): void {
      this.readyState = 3;
      this.onclose?.();
    }
  }

  beforeEach(() => {
    vi.stubGlobal("WebSocket", FakeSocket);
  });

  it("times out after 5000 ms and closes the socket", async () => {
    vi.useFakeTimers();
    const outcome = BrowserSocketLink.connect("10.1.1.1").then(
      () => "open",
      (e: Error) => e.message,
    );
    const socket = FakeSocket.last;
    expect(socket.url).toBe("ws://10.1.1.1:81/");
    await vi.advanceTimersByTimeAsync(4999);
    expect(socket.closed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("timeout");
    expect(socket.closed).toBe(1);
  });

  it("fails with \"connection failed\" on an error while connecting", async () => {
    const connecting = BrowserSocketLink.connect("10.1.1.1");
    FakeSocket.last.onerror?.();
    FakeSocket.last.ended();
    await expect(connecting).rejects.toThrow(/^connection failed$/);
  });

  it("fails with the browser's error when no socket can be made", async () => {
    await expect(BrowserSocketLink.connect("bad host")).rejects.toThrow("The URL is invalid.");
  });

  it("passes text messages whole, ignores others, drops sends unless open", async () => {
    const connecting = BrowserSocketLink.connect("velmora.local");
    const socket = FakeSocket.last;
    socket.opened();
    const link = await connecting;
    const seen = watch(link);
    socket.onmessage?.({ data: "#S {}" });
    socket.onmessage?.({ data: new ArrayBuffer(2) });
    link.send("#PING");
    socket.readyState = 2;
    link.send("#PING");
    socket.ended();
    expect(seen).toEqual({ lines: ["#S {}"], closes: ["connection closed"] });
    expect(socket.sent).toEqual(["#PING"]);
  });
});

describe("host flags", () => {
  const at = (href: string): PageAddress => {
    const url = new URL(href);
    return { protocol: url.protocol, hostname: url.hostname, port: url.port, search: url.search };
  };

  it.each([
    { href: "http://192.168.4.1/", served: true, fixed: "192.168.4.1" },
    { href: "http://192.168.4.1:80/", served: true, fixed: "192.168.4.1" },
    { href: "http://velmora.local/?x=1", served: true, fixed: "velmora.local" },
    { href: "http://192.168.4.1:8080/", served: false, fixed: "" },
    { href: "https://192.168.4.1/", served: false, fixed: "" },
    { href: "http://localhost/", served: false, fixed: "" },
    { href: "http://localhost.example/", served: false, fixed: "" },
    { href: "http://127.0.0.5/", served: false, fixed: "" },
    { href: "http://[::1]/", served: false, fixed: "" },
    { href: "file:///tmp/index.html", served: false, fixed: "" },
    { href: "file:///tmp/index.html?ws=10.0.0.7", served: false, fixed: "10.0.0.7" },
    { href: "http://192.168.4.1/?ws=velmora.local", served: true, fixed: "velmora.local" },
    { href: "http://192.168.4.1/?ws=", served: true, fixed: "192.168.4.1" },
    { href: "http://localhost:5173/?ws=[fe80::1]", served: false, fixed: "[fe80::1]" },
    { href: "http://localhost/?ws=evil.example:9000/x", served: false, fixed: "" },
    { href: "http://localhost/?ws=a%40b", served: false, fixed: "" },
    { href: "http://192.168.4.1/?ws=10.0.0.7/path", served: true, fixed: "192.168.4.1" },
  ])("$href: served by device $served, fixed host '$fixed'", ({ href, served, fixed }) => {
    expect(isServedByDevice(at(href), false)).toBe(served);
    expect(fixedHostOf(at(href), false)).toBe(fixed);
  });

  it("a desktop page is never served by the device; only its ws parameter fixes a host", () => {
    expect(isServedByDevice(at("http://192.168.4.1/"), true)).toBe(false);
    expect(fixedHostOf(at("http://192.168.4.1/"), true)).toBe("");
    expect(fixedHostOf(at("velmora://app/index.html?ws=10.0.0.7"), true)).toBe("10.0.0.7");
  });
});
