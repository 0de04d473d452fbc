// The page's transports. Every link carries protocol lines (without terminators) between the
// page and the device and meets one contract, `Link`; the session talks to nothing else.
//
//   SerialLink         desktop USB: the shell's serial commands and events
//   SocketLink         desktop WiFi: the shell's "websocket" module (not bound by the page origin)
//   WebSerialLink      browser USB: the Web Serial API
//   BrowserSocketLink  browser WiFi: the browser's own WebSocket
//
// A link reports its own end at most once through `onClose`, and never after `close()`.
// `send` never waits and never throws: a failed send shows only as the link's end.
// `close()` waits for the transport's release at most CLOSE_WAIT_MS: a device that has vanished
// may never answer, and Disconnect must not hang on it.
// Timers are injectable so timeouts can be tested without waiting.
import { channel, closeChannel, invoke, isDesktop, listen, type WsMessage } from "./bridge";

export { isDesktop };

export type LinkKind = "usb" | "wifi";

export interface Link {
  readonly kind: LinkKind;
  /** What the user sees for this link; for "wifi" the host. */
  readonly label: string;
  /** Installed by the session; lines received before that are dropped. */
  onLine: (line: string) => void;
  /** Installed by the session; called at most once, never after `close()`. */
  onClose: (reason: string) => void;
  /** True once `close()` was called or the end was reported. */
  readonly closing: boolean;
  send(text: string): void;
  close(): Promise<void>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The global timers, looked up at each call (so fake timers installed later still apply). */
export const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const SERIAL_BAUD = 460800;
export const WEB_SERIAL_BUFFER = 16384;
export const MAX_PENDING_LINE = 4096;
export const SOCKET_TIMEOUT_MS = 6000;
export const BROWSER_SOCKET_TIMEOUT_MS = 5000;
/** The longest `close()` waits for the transport to confirm its release; it goes on regardless. */
export const CLOSE_WAIT_MS = 500;
/** Messages a socket link keeps from before its session listens; the device sends two records. */
const EARLY_MESSAGES_KEPT = 256;

const errorText = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === "string" ? e : String(e);

const ignore = (): void => {};

/** Settles when `work` settles (either way) or after `ms`, whichever comes first. */
function settleWithin(work: Promise<unknown>, ms: number, timers: Timers): Promise<void> {
  return new Promise<void>((done) => {
    const timer = timers.setTimeout(done, ms);
    const finish = (): void => {
      timers.clearTimeout(timer);
      done();
    };
    work.then(finish, finish);
  });
}

/** The device's line server: plain WebSocket, port 81, path "/". The host goes in unchanged. */
export const socketUrl = (host: string): string => "ws://" + host + ":81/";

// ---------------------------------------------------------------------------------------------
// SerialLink

export class SerialLink implements Link {
  readonly kind = "usb" as const;
  onLine: (line: string) => void = ignore;
  onClose: (reason: string) => void = ignore;
  closing = false;
  /** The generation `serial_open` returned; 0 until then. */
  gen = 0;
  unlisten: Array<() => void> = [];

  private constructor(
    readonly label: string,
    private readonly timers: Timers,
  ) {}

  /** Opens the named port; fails with the native error text unchanged. */
  static async open(name: string, timers: Timers = realTimers): Promise<SerialLink> {
    const link = new SerialLink(name, timers);
    try {
      // Both subscriptions first, so nothing emitted right after the open can be missed.
      link.unlisten.push(
        await listen("serial-lines", (lines) => {
          for (const line of lines) {
            if (link.closing) return;
            link.onLine(line);
          }
        }),
      );
      link.unlisten.push(await listen("serial-closed", (reason) => link.ended(reason)));
      link.gen = await invoke("serial_open", { name, baud: SERIAL_BAUD });
    } catch (e) {
      link.cleanup();
      throw e;
    }
    // A port that ended while it was being opened would leave a link that never reports:
    // fail the open with the reason instead of handing out a dead link.
    if (link.closing) {
      invoke("serial_close", { gen: link.gen }).catch(ignore);
      throw new Error(link.endReason);
    }
    return link;
  }

  private endReason = "";

  /** The end of the link by itself, reported once; `release` runs after the unsubscribing and
   * before the report. */
  private ended(reason: string, release: () => void = ignore): void {
    if (this.closing) return;
    this.closing = true;
    this.endReason = reason;
    this.cleanup();
    release();
    this.onClose(reason);
  }

  cleanup(): void {
    const unlisten = this.unlisten;
    this.unlisten = [];
    for (const stop of unlisten) {
      try {
        stop();
      } catch {
        // An unsubscribe that fails leaves nothing to undo.
      }
    }
  }

  send(text: string): void {
    invoke("serial_write", { data: text + "\n" }).catch((e: unknown) =>
      this.ended(errorText(e), () => void invoke("serial_close", { gen: this.gen }).catch(ignore)),
    );
  }

  async close(): Promise<void> {
    this.closing = true;
    this.cleanup();
    // Its failure is not reported, and a slow close (a stalled port's writes ahead of it) is not
    // waited out: a newer open queues behind it natively, and the generation keeps it harmless.
    await settleWithin(invoke("serial_close", { gen: this.gen }), CLOSE_WAIT_MS, this.timers);
  }
}

// ---------------------------------------------------------------------------------------------
// SocketLink

const CLOSE_BY_CLIENT: WsMessage = {
  type: "Close",
  data: { code: 1000, reason: "Disconnected by client" },
};

const disconnect = (id: number): Promise<unknown> =>
  invoke("ws_send", { id, message: CLOSE_BY_CLIENT });

export class SocketLink implements Link {
  readonly kind = "wifi" as const;
  onClose: (reason: string) => void = ignore;
  closing = false;
  /** The shell's connection id; set once the connection is open. */
  ws = 0;
  /** The bridge channel that carries the connection's messages; 0 once released. */
  private channelId = 0;
  private lineHandler: (line: string) => void = ignore;
  /**
   * The shell may deliver the device's first messages (its description, sent on connect) before
   * the answer to ws_connect; they wait here, in order, until the session installs its listener.
   */
  private early: WsMessage[] | null = [];

  private constructor(
    readonly label: string,
    private readonly timers: Timers,
  ) {}

  get onLine(): (line: string) => void {
    return this.lineHandler;
  }

  set onLine(handler: (line: string) => void) {
    this.lineHandler = handler;
    const early = this.early;
    if (!early) return;
    this.early = null;
    // After the task that installs the listener, so that the session's onClose is in place too.
    queueMicrotask(() => {
      for (const message of early) this.received(message);
    });
  }

  /** Connects to the device's line server; fails with "timeout" or the client's error text. */
  static connect(
    host: string,
    timeout = SOCKET_TIMEOUT_MS,
    timers: Timers = realTimers,
  ): Promise<SocketLink> {
    const link = new SocketLink(host, timers);
    return new Promise<SocketLink>((resolve, reject) => {
      let settled = false;
      let open = false;
      let id: number;
      try {
        id = link.channelId = channel<WsMessage>((message) => {
          if (link.early) {
            if (link.early.length < EARLY_MESSAGES_KEPT) link.early.push(message);
          } else if (open) {
            link.received(message);
          }
        });
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      const timer = timers.setTimeout(() => {
        if (settled) return;
        settled = true;
        link.release();
        reject(new Error("timeout"));
      }, timeout);
      invoke("ws_connect", { url: socketUrl(host), channel: id }).then(
        (connection) => {
          if (settled) {
            // Too late: the caller has given up on this connection.
            disconnect(connection).catch(ignore);
            return;
          }
          settled = true;
          timers.clearTimeout(timer);
          link.ws = connection;
          open = true;
          resolve(link);
        },
        (e: unknown) => {
          if (settled) return;
          settled = true;
          timers.clearTimeout(timer);
          link.release();
          reject(e);
        },
      );
    });
  }

  private received(message: WsMessage): void {
    if (this.closing) return;
    if (message.type === "Text" && typeof message.data === "string") {
      this.onLine(message.data);
    } else if (message.type === "Close") {
      this.closing = true;
      this.release();
      this.onClose("connection closed");
    }
  }

  /** Gives the bridge channel back once nothing more is wanted from the connection; otherwise
   * its handler, and with it this link and its session, would stay reachable for good. */
  private release(): void {
    const id = this.channelId;
    if (id === 0) return;
    this.channelId = 0;
    this.early = null;
    closeChannel(id);
  }

  send(text: string): void {
    invoke("ws_send", { id: this.ws, message: { type: "Text", data: text } }).catch(
      (e: unknown) => {
        if (this.closing) return;
        this.closing = true;
        disconnect(this.ws).catch(ignore);
        this.release();
        this.onClose(errorText(e));
      },
    );
  }

  async close(): Promise<void> {
    this.closing = true;
    this.release();
    // The Close is sent; its answer is not waited out: a peer that has vanished may keep it
    // for long, and a failure is ignored anyway.
    await settleWithin(disconnect(this.ws), CLOSE_WAIT_MS, this.timers);
  }
}

// ---------------------------------------------------------------------------------------------
// Web Serial (browser USB)

/** The part of the Web Serial API's port that the link uses. */
export interface WebSerialPort {
  open(options: { baudRate: number; bufferSize?: number }): Promise<void>;
  setSignals?(signals: { dataTerminalReady?: boolean; requestToSend?: boolean }): Promise<void>;
  getInfo?(): { usbVendorId?: number | undefined; usbProductId?: number | undefined };
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
  close(): Promise<void>;
}

interface WebSerial {
  requestPort(options?: object): Promise<WebSerialPort>;
}

const webSerial = (): WebSerial | undefined =>
  (globalThis.navigator as unknown as { serial?: WebSerial } | undefined)?.serial;

const hex4 = (n: number): string => (n & 0xffff).toString(16).padStart(4, "0");

/** "USB", or "USB vvvv:pppp" from the port's USB ids. */
export function webSerialLabel(info: { usbVendorId?: number | undefined; usbProductId?: number | undefined }): string {
  if (info.usbVendorId === undefined) return "USB";
  return `USB ${hex4(info.usbVendorId)}:${hex4(info.usbProductId ?? 0)}`;
}

/**
 * Cuts a byte stream into lines: streaming UTF-8 decoding (a character split between chunks comes
 * out whole), "\n" ends a line, one "\r" before it is dropped, empty lines are skipped, and an
 * unfinished line longer than MAX_PENDING_LINE characters is thrown away.
 */
export class LineSplitter {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";

  push(chunk: Uint8Array): string[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    const lines: string[] = [];
    let start = 0;
    for (let end = this.buffer.indexOf("\n"); end >= 0; end = this.buffer.indexOf("\n", start)) {
      let line = this.buffer.slice(start, end);
      if (line.endsWith("\r")) line = line.slice(0, -1);
      if (line !== "") lines.push(line);
      start = end + 1;
    }
    this.buffer = this.buffer.slice(start);
    if (this.buffer.length > MAX_PENDING_LINE) this.buffer = "";
    return lines;
  }
}

export class WebSerialLink implements Link {
  readonly kind = "usb" as const;
  label = "USB";
  onLine: (line: string) => void = ignore;
  onClose: (reason: string) => void = ignore;
  closing = false;
  reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  writer: WritableStreamDefaultWriter<Uint8Array> | null = null;
  private readonly enc = new TextEncoder();

  constructor(
    readonly port: WebSerialPort,
    private readonly timers: Timers = realTimers,
  ) {}

  /** Lets the user choose a port in the browser's own chooser, then opens it. */
  static async pick(): Promise<WebSerialLink> {
    const serial = webSerial();
    if (serial === undefined) throw new Error("no serial API");
    const port = await serial.requestPort();
    const link = new WebSerialLink(port);
    await link.open();
    return link;
  }

  async open(): Promise<void> {
    await this.port.open({ baudRate: SERIAL_BAUD, bufferSize: WEB_SERIAL_BUFFER });
    try {
      await this.port.setSignals?.({ dataTerminalReady: false, requestToSend: false });
    } catch {
      // Some adapters cannot drive these lines; the device does not need them.
    }
    const info = this.port.getInfo?.() ?? {};
    this.label = webSerialLabel(info);
    this.writer = this.port.writable?.getWriter() ?? null;
    void this.readLoop();
  }

  async readLoop(): Promise<void> {
    const splitter = new LineSplitter();
    let reason: string | undefined;
    try {
      const readable = this.port.readable;
      if (readable === null) throw new Error("port closed");
      const reader = readable.getReader();
      this.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) {
            reason = "port closed";
            break;
          }
          for (const line of splitter.push(value)) {
            if (this.closing) break;
            this.onLine(line);
          }
        }
      } finally {
        try {
          reader.releaseLock();
        } catch {
          // Already released by close().
        }
      }
    } catch (e) {
      reason = errorText(e);
    }
    if (reason !== undefined) this.ended(reason);
  }

  private ended(reason: string): void {
    if (this.closing) return;
    this.closing = true;
    // Give the port back too, so the same port can be chosen again.
    void this.release();
    this.onClose(reason);
  }

  send(text: string): void {
    const writer = this.writer;
    if (writer === null || this.closing) return;
    writer.write(this.enc.encode(text + "\n")).catch((e: unknown) => this.ended(errorText(e)));
  }

  private async release(): Promise<void> {
    try {
      await this.reader?.cancel();
    } catch {
      // Ignored: the reader may already be gone.
    }
    try {
      this.reader?.releaseLock();
    } catch {
      // Ignored: released by the read loop already.
    }
    try {
      this.writer?.releaseLock();
    } catch {
      // Ignored.
    }
    try {
      await this.port.close();
    } catch {
      // Ignored: closing a port that is already closed.
    }
  }

  async close(): Promise<void> {
    this.closing = true;
    // A port whose writes are stuck may take long to close; the release goes on without us.
    await settleWithin(this.release(), CLOSE_WAIT_MS, this.timers);
  }
}

// ---------------------------------------------------------------------------------------------
// BrowserSocketLink

export class BrowserSocketLink implements Link {
  readonly kind = "wifi" as const;
  onLine: (line: string) => void = ignore;
  onClose: (reason: string) => void = ignore;
  closing = false;
  ws: WebSocket | null = null;

  private constructor(readonly label: string) {}

  /** Connects with the browser's WebSocket; fails with "timeout", "connection failed" or the
   * browser's error when no socket can be made. */
  static connect(
    host: string,
    timeout = BROWSER_SOCKET_TIMEOUT_MS,
    timers: Timers = realTimers,
  ): Promise<BrowserSocketLink> {
    const link = new BrowserSocketLink(host);
    return new Promise<BrowserSocketLink>((resolve, reject) => {
      let ws: WebSocket;
      try {
        ws = new WebSocket(socketUrl(host));
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      link.ws = ws;
      let timer: unknown = timers.setTimeout(() => {
        timer = undefined;
        // The socket's later close event must report nothing.
        link.closing = true;
        ws.close();
        reject(new Error("timeout"));
      }, timeout);
      const stopTimer = (): void => {
        if (timer !== undefined) timers.clearTimeout(timer);
        timer = undefined;
      };
      ws.onopen = () => {
        stopTimer();
        resolve(link);
      };
      ws.onerror = () => {
        stopTimer();
        reject(new Error("connection failed"));
      };
      ws.onmessage = (event: MessageEvent) => {
        if (!link.closing && typeof event.data === "string") link.onLine(event.data);
      };
      ws.onclose = () => {
        stopTimer();
        // A socket that closes before it ever opened has failed to connect.
        reject(new Error("connection failed"));
        if (link.closing) return;
        link.closing = true;
        link.onClose("connection closed");
      };
    });
  }

  send(text: string): void {
    const ws = this.ws;
    if (ws === null || ws.readyState !== 1 /* OPEN */) return;
    try {
      ws.send(text);
    } catch {
      // Dropped without a report, as a line sent while the socket is not open.
    }
  }

  async close(): Promise<void> {
    this.closing = true;
    this.ws?.close();
  }
}

// ---------------------------------------------------------------------------------------------
// Host flags

/** The parts of the page's address that the host flags depend on. */
export interface PageAddress {
  protocol: string;
  hostname: string;
  port: string;
  search: string;
}

/** Served by the device itself: plain http from a non-loopback host on the default port. */
export function isServedByDevice(address: PageAddress, desktop: boolean): boolean {
  if (desktop || address.protocol !== "http:" || address.hostname === "") return false;
  const host = address.hostname.toLowerCase();
  if (host.startsWith("localhost") || host.startsWith("127.") || host.startsWith("[::1]")) return false;
  return address.port === "" || address.port === "80";
}

// The ws parameter comes from the page's address, which anyone can hand out as a link: only a bare
// host name or address is taken, never text that would change the URL's port, path or user part;
// anything else counts as no parameter.
const PLAIN_HOST = /^(?:[A-Za-z0-9._~-]+|\[[0-9A-Fa-f:.]+\])$/;

/** The host to connect to by itself: the ws parameter, else the device's own host when served
 * by it, else "". */
export function fixedHostOf(address: PageAddress, desktop: boolean): string {
  const ws = new URLSearchParams(address.search).get("ws") ?? "";
  if (PLAIN_HOST.test(ws)) return ws;
  return isServedByDevice(address, desktop) ? address.hostname : "";
}

/** The browser offers Web Serial and the page may use it (a secure context). */
export function webSerialUsable(hasSerialApi: boolean, secureContext: boolean): boolean {
  return hasSerialApi && secureContext;
}

interface HostFlags {
  hasWebSerial: boolean;
  servedByDevice: boolean;
  fixedHost: string;
}

let flags: HostFlags | undefined;

// Computed once: the host never changes while the page lives.
function hostFlags(): HostFlags {
  if (flags === undefined) {
    const desktop = isDesktop();
    const address: PageAddress = globalThis.location ?? {
      protocol: "",
      hostname: "",
      port: "",
      search: "",
    };
    flags = {
      hasWebSerial: webSerialUsable(webSerial() !== undefined, globalThis.isSecureContext === true),
      servedByDevice: isServedByDevice(address, desktop),
      fixedHost: fixedHostOf(address, desktop),
    };
  }
  return flags;
}

export const hasWebSerial = (): boolean => hostFlags().hasWebSerial;
export const servedByDevice = (): boolean => hostFlags().servedByDevice;
export const fixedHost = (): string => hostFlags().fixedHost;
