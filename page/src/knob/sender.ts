// When a knob talks to the device. The first change of a movement goes out at once and the
// latest value at the end of the send window, so a drag sends a few values, not hundreds. Device
// values are followed except shortly after the user's own change, so that a status written
// before the device saw that change cannot pull the knob back. No DOM here; timers and the clock
// are injected.

/** Time between the first send of a movement and the send of its latest value (ms). */
export const SEND_WINDOW_MS = 80;
/** After a local change, device values are ignored for this long (ms). */
export const HOLD_OFF_MS = 600;

/** The timer functions and the clock the window uses. */
export interface SendTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** A monotonic clock in milliseconds. */
  now(): number;
}

/** The globals, looked up at each call so that fake timers installed later still apply. */
export const realSendTimers: SendTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

export class SendWindow {
  /** The value shown: the user's latest or the device's last adopted one. */
  value: number;
  /** The value last sent or adopted; a window that ends on it sends nothing. */
  lastSent: number | undefined = undefined;
  /**
   * Time of the last local change. No change yet counts as long ago, so that a first status
   * soon after the page opened is not taken for a stale one.
   */
  lastLocal = Number.NEGATIVE_INFINITY;
  /** A device value was turned away by the hold-off and not adopted since. */
  behind = false;

  private timer: unknown = null;
  private readonly send: (value: number) => void;
  private readonly timers: SendTimers;

  constructor(initial: number, send: (value: number) => void, timers: SendTimers = realSendTimers) {
    this.value = initial;
    this.send = send;
    this.timers = timers;
  }

  /** True while a window is open: its latest value has yet to go out. */
  get open(): boolean {
    return this.timer !== null;
  }

  /** A change made on the page; false when it is the value already shown. Sent at once when no
   * window is open (which opens one), else at the end of the open window. */
  change(next: number): boolean {
    if (next === this.value) return false;
    this.value = next;
    this.lastLocal = this.timers.now();
    if (this.timer !== null) return true;
    this.flush();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.flush();
    }, SEND_WINDOW_MS);
    return true;
  }

  /** Sends the value when it differs from the one last sent or adopted. */
  flush(): void {
    if (this.value === this.lastSent) return;
    this.lastSent = this.value;
    this.send(this.value);
  }

  /** The device reports `v`: adopted unless the user changed the value within the hold-off or a
   * window is still open. Returns whether it was adopted. */
  follow(v: number): boolean {
    if (this.timers.now() - this.lastLocal > HOLD_OFF_MS && this.timer === null) {
      this.value = v;
      this.lastSent = v;
      this.behind = false;
      return true;
    }
    this.behind = true;
    return false;
  }
}
