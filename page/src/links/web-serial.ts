// The browser's USB link: the Web Serial API. The browser hands over raw bytes, so this link cuts
// them into lines itself (lines.ts); it writes each line with "\n". A port the user granted is
// known by name afterwards, so that it can be opened again when it is plugged back in.
import type { PortInfo } from "../bridge";
import { errorText } from "../errors";
import { LineSplitter } from "./lines";
import {
  CLOSE_WAIT_MS,
  ignore,
  realTimers,
  reportEnd,
  SERIAL_BAUD,
  settleWithin,
  type Link,
  type Timers,
} from "./link";

/**
 * The port's read and write buffer, in bytes. The browser's default (255) fills in under 6 ms at
 * the device's 46,080 bytes per second, and a read buffer that overflows errors the stream
 * (a buffer overrun), which ends the link; 16384 bytes hold a third of a second of the port's
 * full rate (some thirty "#P" spectrum frames of 516 bytes, or twenty-five "#I" descriptions),
 * enough for a page busy drawing, without holding much that is stale.
 */
export const WEB_SERIAL_BUFFER = 16384;

/** The part of the Web Serial API's port that the link uses. */
export interface WebSerialPort {
  open(options: { baudRate: number; bufferSize?: number }): Promise<void>;
  setSignals?(signals: { dataTerminalReady?: boolean; requestToSend?: boolean }): Promise<void>;
  getInfo?(): { usbVendorId?: number | undefined; usbProductId?: number | undefined };
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
  close(): Promise<void>;
}

export interface WebSerial {
  requestPort(options?: object): Promise<WebSerialPort>;
  /** "connect": a port the user granted is plugged in again; the event's target is the port. */
  addEventListener?(type: "connect", listener: (event: Event) => void): void;
  removeEventListener?(type: "connect", listener: (event: Event) => void): void;
}

/** The browser's serial API, when it offers one. */
export const webSerialApi = (): WebSerial | undefined =>
  (globalThis.navigator as unknown as { serial?: WebSerial } | undefined)?.serial;

const hex4 = (n: number): string => (n & 0xffff).toString(16).padStart(4, "0");

/** "USB", or "USB vvvv:pppp" from the port's USB ids. */
export function webSerialLabel(info: {
  usbVendorId?: number | undefined;
  usbProductId?: number | undefined;
}): string {
  if (info.usbVendorId === undefined) return "USB";
  return `USB ${hex4(info.usbVendorId)}:${hex4(info.usbProductId ?? 0)}`;
}

// The ports the user granted this page, by name, so that one can be opened again without the
// browser's chooser. A port that reports USB ids is named by them ("USB 303a:1001"): a board
// plugged in again may come back as a new port object, and is still found by its name. The
// latest port of a name is kept (as many as the user granted; each port holds little).
const granted = new Map<string, WebSerialPort>();
const unnamed = new WeakMap<WebSerialPort, string>();

/** The port's name among the granted ones, remembering the port under it. */
export function grantedPortName(port: WebSerialPort): string {
  const info = port.getInfo?.() ?? {};
  let name = info.usbVendorId !== undefined ? webSerialLabel(info) : unnamed.get(port);
  if (name === undefined) {
    name = `USB #${String(granted.size + 1)}`;
    unnamed.set(port, name);
  }
  granted.set(name, port);
  return name;
}

/** Hears each granted port that is plugged in again, as a one-port list; returns the function
 * that stops this. Without the browser's serial API there is nothing to hear. */
export function watchWebSerial(onPorts: (ports: PortInfo[]) => void): () => void {
  const serial = webSerialApi();
  if (serial?.addEventListener === undefined) return ignore;
  const heard = (event: Event): void => {
    const port = event.target as WebSerialPort | null;
    if (port === null || typeof port.open !== "function") return;
    const name = grantedPortName(port);
    onPorts([{ name, label: webSerialLabel(port.getInfo?.() ?? {}), usb: true }]);
  };
  serial.addEventListener("connect", heard);
  return () => serial.removeEventListener?.("connect", heard);
}

// The browser words a refused open in its own texts. Those that say the port is held by another
// program get the native side's "busy: " prefix here, where the failure arises, so the connect
// dialog tells a held port on either host by the prefix alone. Chromium's own "Failed to open
// serial port." names no cause and stays a plain failure.
const BUSY_WORDS = ["busy", "in use", "access is denied", "accesso negato"] as const;

/** What a failed open of the port fails with: the browser's error unchanged, or, when its text
 * says the port is held, an Error whose text is "busy: " and the browser's text. */
export function openFailure(e: unknown): unknown {
  const text = errorText(e);
  const lower = text.toLowerCase();
  return e !== undefined && BUSY_WORDS.some((word) => lower.includes(word))
    ? new Error("busy: " + text)
    : e;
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
    const serial = webSerialApi();
    if (serial === undefined) throw new Error("no serial API");
    const port = await serial.requestPort();
    const link = new WebSerialLink(port);
    await link.open();
    return link;
  }

  /** Opens again, without a chooser, the granted port of this name (see `grantedPortName`). */
  static async reopen(name: string): Promise<WebSerialLink> {
    const port = granted.get(name);
    if (port === undefined) throw new Error(`not a granted port: ${name}`);
    const link = new WebSerialLink(port);
    await link.open();
    return link;
  }

  /** The name that opens this port again (`reopen`). */
  get portName(): string {
    return grantedPortName(this.port);
  }

  /** Opens the port; a port held elsewhere fails with a text that begins with "busy: ". */
  async open(): Promise<void> {
    try {
      await this.port.open({ baudRate: SERIAL_BAUD, bufferSize: WEB_SERIAL_BUFFER });
    } catch (e) {
      throw openFailure(e);
    }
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
    // Give the port back too, so the same port can be chosen again.
    reportEnd(this, reason, () => void this.release());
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
