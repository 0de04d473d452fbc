// The contract every transport meets. A link carries protocol lines (without terminators) between
// the page and the device; the session talks to nothing else.
//
//   SerialLink         desktop USB: the shell's serial commands and events     (serial.ts)
//   SocketLink         desktop WiFi: the shell's "websocket" module             (socket.ts)
//   WebSerialLink      browser USB: the Web Serial API                          (web-serial.ts)
//   BrowserSocketLink  browser WiFi: the browser's own WebSocket                (browser-socket.ts)
//
// A link reports its own end at most once through `onClose`, and never after `close()`; every
// link does so through `reportEnd` below.
// `send` never waits and never throws: a failed send shows only as the link's end.
// `close()` waits for the transport's release at most CLOSE_WAIT_MS: a device that has vanished
// may never answer, and Disconnect must not hang on it.
// Timers are injectable so timeouts can be tested without waiting.

export type LinkKind = "usb" | "wifi";

export interface Link {
  readonly kind: LinkKind;
  /** What the user sees for this link; for "wifi" the host. */
  readonly label: string;
  /** USB links: the name under which the connection's `openSerial` opens this port again (the
   * desktop's port path; in a browser, the name of a port the user granted). */
  readonly portName?: string | undefined;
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

/** The device's serial speed, the same on both USB links. */
export const SERIAL_BAUD = 460800;

/** The longest `close()` waits for the transport to confirm its release; it goes on regardless. */
export const CLOSE_WAIT_MS = 500;

export const ignore = (): void => {};

/** What `reportEnd` needs of a link: the flag it sets and the report it makes. */
export interface Ending {
  closing: boolean;
  onClose: (reason: string) => void;
}

/**
 * The end of a link by itself. Unless the link is closing already (closed by the page, or its
 * end reported before), marks it closing, runs `release` (giving the transport back, so the same
 * port or channel can be used again) and then reports `reason`. Returns whether it reported.
 */
export function reportEnd(link: Ending, reason: string, release: () => void = ignore): boolean {
  if (link.closing) return false;
  link.closing = true;
  release();
  link.onClose(reason);
  return true;
}

/** Settles when `work` settles (either way) or after `ms`, whichever comes first. */
export function settleWithin(work: Promise<unknown>, ms: number, timers: Timers): Promise<void> {
  return new Promise<void>((done) => {
    const timer = timers.setTimeout(done, ms);
    const finish = (): void => {
      timers.clearTimeout(timer);
      done();
    };
    work.then(finish, finish);
  });
}
