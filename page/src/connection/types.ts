// What the connection's state machine works with: where the page runs, the view it draws
// through, remembered settings, and the links, sessions and clock it is given.
import type { PortInfo } from "../bridge";
import type { Link, Timers } from "../links/link";
import type { DeviceSession } from "../session";
import type { Settings } from "../storage";

export type IndicatorState = "off" | "wait" | "on";

/** What the user sees of the connection: the connect dialog and the header's indicator. */
export interface ConnectionView {
  /** Shows the dialog with `message`; an empty host field gets `host`. */
  openDialog(message: string, host: string): void;
  hideDialog(): void;
  showMessage(text: string): void;
  /** The hint that no serial port was found; it stays in the page's language until another
   * message replaces it. */
  showNoPorts(): void;
  /** Clears the message if it is the no-ports hint; any other message stays. */
  clearNoPorts(): void;
  /** The port selected in the picker, or "" while there is none. */
  selectedPort(): string;
  /** Fills the picker in this order and selects `selected`; USB is offered only with ports. */
  showPorts(ordered: readonly PortInfo[], selected: string): void;
  showIndicator(state: IndicatorState, text: string): void;
  /** The note that the page reconnects when the device is plugged back in, with its Cancel. */
  showWaiting(shown: boolean): void;
  /** The header's link to the device's own WiFi settings. */
  showWifiSetup(shown: boolean): void;
  /** The hint beside the indicator for a device that does not answer; "" takes it away. */
  showHint(text: string): void;
}

export type { Settings };

/** What the manager needs from outside: links, the port list and its changes, sessions,
 * storage, the clock and the message log. */
export interface ConnectionDeps {
  /** Opens a port by name: the desktop's port path, or a port the browser's user granted. */
  openSerial(name: string): Promise<Link>;
  pickSerial(): Promise<Link>;
  connectSocket(host: string): Promise<Link>;
  listPorts(): Promise<PortInfo[]>;
  /** Hears the ports as they change (the desktop's whole new list; in a browser, a granted port
   * plugged in again); returns the function that stops this. */
  watchPorts(onPorts: (ports: PortInfo[]) => void): () => void;
  /** A line for the message log. */
  log(text: string): void;
  makeSession(link: Link): DeviceSession;
  now(): number;
  timers: Timers;
  settings: Settings;
}

export type SessionListener = (session: DeviceSession | null) => void;

/** Says what a lost link cut short, as the connect dialog's message; "" when nothing. */
export type LossExplainer = (lost: DeviceSession) => string;
