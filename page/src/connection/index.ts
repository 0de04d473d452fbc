// The connection as the page uses it: the state machine on the real links, the port list,
// local storage and the global timers, drawn by the connect dialog, with the dialog's controls
// wired to it. The rest of the page learns of sessions through `onSession`.
import { invoke } from "../bridge";
import { type HostFlags, pageHostFlags } from "../host";
import { BrowserSocketLink } from "../links/browser-socket";
import { ignore, realTimers } from "../links/link";
import { SerialLink, watchSerialPorts } from "../links/serial";
import { SocketLink } from "../links/socket";
import { watchWebSerial, WebSerialLink } from "../links/web-serial";
import { appendLog } from "../log";
import { DeviceSession } from "../session";
import { translate } from "../texts";
import { ConnectionManager } from "./manager";
import { pageSettings } from "../storage";
import type { ConnectionDeps } from "./types";
import { ConnectionDialog } from "./view";

export { ConnectionManager, HOST_KEY, LINK_KEY, PORT_KEY } from "./manager";
export type {
  ConnectionDeps,
  ConnectionView,
  IndicatorState,
  SessionListener,
  Settings,
} from "./types";
export { ConnectionDialog, type ConnectionActions } from "./view";

export function pageDeps(flags: HostFlags): ConnectionDeps {
  return {
    openSerial: (name) => (flags.isDesktop ? SerialLink.open(name) : WebSerialLink.reopen(name)),
    pickSerial: () => WebSerialLink.pick(),
    connectSocket: (host) =>
      flags.isDesktop ? SocketLink.connect(host) : BrowserSocketLink.connect(host),
    listPorts: () => invoke("serial_list"),
    watchPorts: (onPorts) => {
      if (flags.isDesktop) return watchSerialPorts(onPorts);
      return flags.hasWebSerial ? watchWebSerial(onPorts) : ignore;
    },
    log: (text) => appendLog(text),
    makeSession: (link) => new DeviceSession(link),
    now: () => Date.now(),
    timers: realTimers,
    settings: pageSettings,
  };
}

export interface Connection {
  readonly manager: ConnectionManager;
  readonly dialog: ConnectionDialog;
  /** Wires the controls, then connects to the fixed host or opens the dialog. Once. */
  start(): void;
  /** The language changed: while no link is open or being opened the label says so anew; a
   * label written for a link keeps the language it was written in. */
  languageChanged(): void;
}

/** The page's connection; tests pass their own host flags and parts. */
export function createConnection(
  flags: HostFlags = pageHostFlags(),
  deps: Partial<ConnectionDeps> = {},
): Connection {
  const dialog = new ConnectionDialog(flags);
  const manager = new ConnectionManager(flags, dialog, { ...pageDeps(flags), ...deps });
  let started = false;
  return {
    manager,
    dialog,
    start() {
      if (started) return;
      started = true;
      dialog.wire({
        refresh: () => void manager.refreshPorts(),
        connectUsb: () => void manager.connectUsbLink(false),
        connectWifi: (host) => void manager.connectWifiLink(host, false),
        disconnect: () => void manager.disconnect(),
        cancelWait: () => manager.cancelWait(),
      });
      manager.start();
    },
    languageChanged() {
      if (manager.current === null && manager.indicatorState === "off") {
        dialog.showLabel(translate("disconnected"));
      }
    },
  };
}
