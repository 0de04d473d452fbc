// The connection manager's decisions that need no page: port order and choice, busy-port
// recognition, the reason of a lost link, and when an early USB loss earns its quick retry.
import type { PortInfo } from "./bridge";

/** Between the parts of the indicator's text: blank, middle dot, blank. */
export const SEP = " \u00b7 ";

/** A link lost this soon after its port opened is retried once. */
export const QUICK_LOSS_MS = 1000;
export const USB_RETRY_DELAY_MS = 500;
export const RECONNECT_DELAY_MS = 2000;

/** USB ports first, then the others, each group in the order listed. */
export function orderPorts(ports: readonly PortInfo[]): PortInfo[] {
  return [...ports.filter((p) => p.usb), ...ports.filter((p) => !p.usb)];
}

/** The port to select in an ordered list: the wanted one when listed, else the first. */
export function choosePort(ordered: readonly PortInfo[], wanted: string): string {
  if (wanted !== "" && ordered.some((p) => p.name === wanted)) return wanted;
  return ordered[0]?.name ?? "";
}

// The native side's own busy errors begin with "busy:"; the others are system texts
// (Windows in English and Italian, and the usual "in use").
const BUSY_MARKS = ["busy", "in use", "access is denied", "accesso negato"] as const;

/** Whether an open failure means that another program holds the port. */
export function isBusyText(text: string): boolean {
  const lower = text.toLowerCase();
  return BUSY_MARKS.some((mark) => lower.includes(mark));
}

const LOST_PREFIX = "Disconnected: ";

/** The link's own reason, from the session's last log text. */
export function lostReason(lastLog: string): string {
  return lastLog.startsWith(LOST_PREFIX) ? lastLog.slice(LOST_PREFIX.length) : lastLog;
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

/** The text of an error of any shape: its message, or the value as text. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
