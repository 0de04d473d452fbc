// The one stand-in link of the page's unit tests: it records what is sent, lets a test hold
// close() open, and ends by itself on request. Lines reach the session through `onLine`.
import type { Link, LinkKind } from "../links/link";

export class FakeLink implements Link {
  readonly sent: string[] = [];
  closing = false;
  closeCalls = 0;
  onLine: (line: string) => void = () => {};
  onClose: (reason: string) => void = () => {};
  /** Called on every send, to look at the session's state at that moment. */
  onSend: (text: string) => void = () => {};
  /** What close() waits for: at once by default; a test may hold it. */
  closeWait: Promise<void> = Promise.resolve();

  constructor(
    readonly kind: LinkKind = "usb",
    readonly label = "/dev/ttyFAKE",
    /** A USB link's port is named by its label unless a test names it otherwise. */
    readonly portName: string | undefined = kind === "usb" ? label : undefined,
  ) {}

  send(text: string): void {
    this.onSend(text);
    this.sent.push(text);
  }

  async close(): Promise<void> {
    this.closing = true;
    this.closeCalls += 1;
    await this.closeWait;
  }

  /** The transport ends by itself, reported once and never after close(). */
  end(reason: string): void {
    if (this.closing) return;
    this.closing = true;
    this.onClose(reason);
  }
}
