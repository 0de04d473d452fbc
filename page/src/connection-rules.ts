// The connection manager's decisions that need no page: port order and choice, busy-port
// recognition, and when an early USB loss earns its quick retry.
import type { PortInfo } from "./bridge";

/** Between the parts of the indicator's text: blank, middle dot, blank. */
export const SEP = " \u00b7 ";

/** A link lost this soon after its port opened is retried once. */
export const QUICK_LOSS_MS = 1000;
export const USB_RETRY_DELAY_MS = 500;
export const RECONNECT_DELAY_MS = 2000;
/** How long after a USB link ends by itself the page reconnects when its port comes back. */
export const PORT_RETURN_WAIT_MS = 10 * 60 * 1000;
/** How long a USB link may stay silent before the header suggests why it might be. */
export const NO_ANSWER_HINT_MS = 5000;

/** USB ports first, then the others, each group in the order listed. */
export function orderPorts(ports: readonly PortInfo[]): PortInfo[] {
  return [...ports.filter((p) => p.usb), ...ports.filter((p) => !p.usb)];
}

/** The port to select in an ordered list: the wanted one when listed, else the first. */
export function choosePort(ordered: readonly PortInfo[], wanted: string): string {
  if (wanted !== "" && ordered.some((p) => p.name === wanted)) return wanted;
  return ordered[0]?.name ?? "";
}

// Failures to open a port are classified where they happen: the native side, and the browser's
// Web Serial link, report a port held by another program as "busy: " and the system's text.
const BUSY_PREFIX = "busy: ";

/** Whether an open failure means that another program holds the port. */
export function isBusyText(text: string): boolean {
  return text.startsWith(BUSY_PREFIX);
}

/** Whether a lost link gets the one quick USB retry. */
export function earnsQuickRetry(loss: {
  desktop: boolean;
  kind: string;
  retryUsed: boolean;
  openedAt: number;
  now: number;
}): boolean {
  return (
    loss.desktop &&
    loss.kind === "usb" &&
    !loss.retryUsed &&
    loss.now - loss.openedAt < QUICK_LOSS_MS
  );
}
