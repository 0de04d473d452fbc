// The desktop's USB link: the shell's serial commands and events. The native side opens the
// port, cuts what it reads into lines and reports the port's end; this link only subscribes,
// writes and closes, always naming the generation that its open returned. The shell's news of
// a changed port list is heard here too (watchSerialPorts).
import { invoke, listen, type PortInfo } from "../bridge";
import { errorText } from "../errors";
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

export class SerialLink implements Link {
  readonly kind = "usb" as const;
  onLine: (line: string) => void = ignore;
  onClose: (reason: string) => void = ignore;
  closing = false;
  /** The generation `serial_open` returned; 0 until then. */
  gen = 0;
  unlisten: Array<() => void> = [];
  private endReason = "";

  private constructor(
    readonly label: string,
    private readonly timers: Timers,
  ) {}

  /** The port's path: the same port opens again by it. */
  get portName(): string {
    return this.label;
  }

  /** Opens the named port; fails with the native error text unchanged (a port held by another
   * program gives a text that begins with "busy: "). */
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

  /** The end of the link by itself, reported once; `release` runs after the unsubscribing and
   * before the report. */
  private ended(reason: string, release: () => void = ignore): void {
    reportEnd(this, reason, () => {
      this.endReason = reason;
      this.cleanup();
      release();
    });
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

/** Hears the shell's new port list each time it changes (or a port named with --port comes
 * back); returns the function that stops this. A bridge that refuses the subscription leaves
 * the page without the news, as it was before. */
export function watchSerialPorts(onPorts: (ports: PortInfo[]) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  listen("serial-ports", (ports) => {
    if (!stopped) onPorts(ports);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    ignore,
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
