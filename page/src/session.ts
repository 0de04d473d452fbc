// The page's protocol client for one connection: line framing, hello and keep-alive, dispatch of
// the device's messages into its latest records, and numbered requests completed by "#A" answers.
// Each message is announced with its data. No DOM here; timers are injectable so every timing
// rule can be driven by fake timers.
import type { DeviceInfo, DeviceStatus, SessionEvents } from "./device";
import { Emitter, type Listener } from "./emitter";
import type { Link } from "./links/link";
import { applyPatch, decodeHex, parseAnswer, parseRecord } from "./protocol";

export type { DeviceInfo, DeviceStatus, ParamDescriptor, SessionEvents } from "./device";

/** The timer functions the session uses; the defaults look the globals up at call time so that
 * fake timers installed after construction still apply. */
export interface SessionTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface SessionOptions {
  timers?: SessionTimers;
}

interface PendingRequest {
  ok: (text: string) => void;
  fail: (error: Error) => void;
  t: unknown;
}

export const HELLO_INTERVAL_MS = 1000;
export const PING_INTERVAL_MS = 1000;
export const REQUEST_TIMEOUT_MS = 3000;
export const MAX_REQUEST_ID = 65000;

const globalTimers: SessionTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export class DeviceSession {
  readonly link: Link;
  /** Payload of the last "#HELLO"; empty until the device has answered the hello. */
  hello = "";
  info: DeviceInfo | null = null;
  status: DeviceStatus | null = null;
  /** Input and output halves of the last "#P" frame: two views of one decoded array. */
  specIn: Uint8Array | null = null;
  specOut: Uint8Array | null = null;
  profile: Uint8Array | null = null;
  nextId = 1;
  readonly pending = new Map<number, PendingRequest>();
  pingTimer: unknown = null;
  helloTimer: unknown = null;

  private readonly timers: SessionTimers;
  private readonly events = new Emitter<SessionEvents>();
  /** Set once the session has stopped (closed by the page or by its link); it is never reused. */
  private ended = false;
  private byeSent = false;

  constructor(link: Link, options: SessionOptions = {}) {
    this.link = link;
    this.timers = options.timers ?? globalTimers;
    link.onLine = (line) => this.handle(line);
    link.onClose = (reason) => this.linkEnded(reason);
  }

  /** Adds a listener for one event; returns the function that removes it. Listeners run
   * synchronously, in order of registration, and see the record the line has just stored. */
  on<K extends keyof SessionEvents>(event: K, listener: Listener<SessionEvents[K]>): () => void {
    return this.events.on(event, listener);
  }

  /** Begins the hello polling (USB only) and the keep-alive. Called once, right after creation. */
  start(): void {
    if (this.ended) return;
    if (this.link.kind === "usb") {
      this.link.send("#HELLO 1");
      this.startHelloTimer();
    }
    this.timers.clearInterval(this.pingTimer);
    this.pingTimer = this.timers.setInterval(() => this.link.send("#PING"), PING_INTERVAL_MS);
  }

  /** For a device that restarts while the link stays up: forget its hello and description and
   * poll for the hello again (USB), the first one a full interval from now. */
  restartSession(): void {
    if (this.ended) return;
    this.hello = "";
    this.info = null;
    this.stopHelloTimer();
    if (this.link.kind === "usb") this.startHelloTimer();
  }

  /** Stops both timers and fails every waiting request with "disconnected". */
  stop(): void {
    this.ended = true;
    this.stopHelloTimer();
    this.timers.clearInterval(this.pingTimer);
    this.pingTimer = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const entry of waiting) {
      this.timers.clearTimeout(entry.t);
      entry.fail(new Error("disconnected"));
    }
  }

  /** Ends the session from the page's side: waiting requests fail first, then "#BYE" goes out and
   * the link is closed. No "closed" event follows. */
  async close(): Promise<void> {
    this.stop();
    if (!this.byeSent) {
      this.byeSent = true;
      try {
        this.link.send("#BYE");
      } catch {
        // A link never raises on send; should one do so anyway, the goodbye is simply lost.
      }
    }
    try {
      await this.link.close();
    } catch {
      // Releasing the transport is best effort.
    }
  }

  /** Sends a numbered request and completes with the text of its "ok" answer; fails with the
   * device's error text, "error", "no answer" (after `timeoutMs`) or "disconnected". */
  request(keyword: string, argument = "", timeoutMs = REQUEST_TIMEOUT_MS): Promise<string> {
    // A request on an ended session could only time out: say at once what happened.
    if (this.ended) return Promise.reject(new Error("disconnected"));
    const id = this.nextId;
    this.nextId = id >= MAX_REQUEST_ID ? 1 : id + 1;
    return new Promise<string>((resolve, reject) => {
      const t = this.timers.setTimeout(() => {
        this.pending.delete(id);
        reject(new Error("no answer"));
      }, timeoutMs);
      this.pending.set(id, { ok: resolve, fail: reject, t });
      this.link.send(argument === "" ? `#${keyword} ${id}` : `#${keyword} ${id} ${argument}`);
    });
  }

  /** Sets one parameter: "SET" with "<key>=<value>". */
  set(key: string, value: number | string): Promise<string> {
    return this.request("SET", `${key}=${value}`);
  }

  /** Hands one line to the link unchanged, without id or answer tracking. */
  sendRaw(text: string): void {
    this.link.send(text);
  }

  /** Frames and dispatches one received line. Never throws: a line whose handling fails (bad
   * JSON, a listener that throws while rendering) is reported as a console line instead. */
  handle(line: string): void {
    if (line.charCodeAt(0) !== 35 /* "#" */) {
      this.consoleLine(line);
      return;
    }
    const space = line.indexOf(" ");
    const keyword = space < 0 ? line : line.slice(0, space);
    const from = space < 0 ? line.length : space + 1;
    try {
      this.dispatch(keyword, line, from);
    } catch {
      this.consoleLine(line);
    }
  }

  /** Handles the payload of an "#A" line. */
  answer(payload: string): void {
    const answer = parseAnswer(payload);
    if (!answer) return;
    const { id, ok, text } = answer;
    if (id === 0 && !ok) {
      this.events.emit("fault", text);
      this.events.emit("log", `Device: ${text}`);
      return;
    }
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    this.timers.clearTimeout(entry.t);
    if (ok) entry.ok(text);
    else entry.fail(new Error(text === "" ? "error" : text));
  }

  private dispatch(keyword: string, line: string, from: number): void {
    switch (keyword) {
      case "#P": {
        const frame = decodeHex(line, from);
        const half = frame.length >> 1;
        const input = frame.subarray(0, half);
        const output = frame.subarray(half);
        this.specIn = input;
        this.specOut = output;
        this.events.emit("spectrum", { input, output });
        return;
      }
      case "#S": {
        const status = parseRecord(line.slice(from)) as DeviceStatus;
        this.status = status;
        this.events.emit("status", { status, changed: null });
        return;
      }
      case "#E": {
        const status = this.status;
        if (!status) return;
        const changed = applyPatch(status, parseRecord(line.slice(from)));
        this.events.emit("status", { status, changed });
        return;
      }
      case "#I": {
        const info = parseRecord(line.slice(from)) as DeviceInfo;
        this.info = info;
        this.events.emit("info", info);
        return;
      }
      case "#A":
        this.answer(line.slice(from));
        return;
      case "#L":
        this.events.emit("log", line.slice(from));
        return;
      case "#R": {
        const profile = decodeHex(line, from);
        this.profile = profile;
        this.events.emit("profile", profile);
        return;
      }
      case "#HELLO":
        this.hello = line.slice(from);
        this.stopHelloTimer();
        this.events.emit("hello", this.hello);
        return;
      default:
        this.consoleLine(line);
    }
  }

  private consoleLine(line: string): void {
    try {
      this.events.emit("console", line);
    } catch (error) {
      // There is no lower place to report this line; keep it out of the link's delivery loop.
      console.error("console listener failed", error);
    }
  }

  private linkEnded(reason: string): void {
    this.stop();
    this.events.emit("closed", reason);
  }

  private startHelloTimer(): void {
    this.stopHelloTimer();
    this.helloTimer = this.timers.setInterval(() => {
      if (this.hello === "") this.link.send("#HELLO 1");
    }, HELLO_INTERVAL_MS);
  }

  private stopHelloTimer(): void {
    this.timers.clearInterval(this.helloTimer);
    this.helloTimer = null;
  }
}
