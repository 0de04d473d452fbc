// What the connection's state machine works with: where the page runs, the view it draws
// through, remembered settings, and the links, sessions and clock it is given.
import type { PortInfo } from "../bridge";
import type { Link, Timers } from "../links/link";
import type { DeviceSession } from "../session";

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
  /** The header's link to the device's own WiFi settings. */
  showWifiSetup(shown: boolean): void;
}

/** Remembered choices; reading a missing one, or any storage failure, gives "". */
export interface Settings {
  read(key: string): string;
  write(key: string, value: string): void;
}

/** What the manager needs from outside: links, the port list, sessions, storage, the clock. */
export interface ConnectionDeps {
  openSerial(name: string): Promise<Link>;
  pickSerial(): Promise<Link>;
  connectSocket(host: string): Promise<Link>;
  listPorts(): Promise<PortInfo[]>;
  makeSession(link: Link): DeviceSession;
  now(): number;
  timers: Timers;
  settings: Settings;
}

export type SessionListener = (session: DeviceSession | null) => void;
