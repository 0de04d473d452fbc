// The connection to the device: the connect dialog, the USB and WiFi connect flows, the one
// current session and the routing of its events to the rest of the page, the header's
// indicator, Disconnect, and what follows a lost link (quick USB retry, reconnect to a fixed
// host, or the dialog with the reason). Other modules reach the device only through
// `connection.current`.
import { invoke, type PortInfo } from "./bridge";
import {
  choosePort,
  earnsQuickRetry,
  errorText,
  isBusyText,
  lostReason,
  orderPorts,
  RECONNECT_DELAY_MS,
  SEP,
  USB_RETRY_DELAY_MS,
} from "./connection-rules";
import { DEFAULT_HOST } from "./device-address";
import { closeFirmwareDialog, firmwareInfoArrived } from "./firmware";
import {
  BrowserSocketLink,
  fixedHost,
  hasWebSerial,
  isDesktop,
  type Link,
  SerialLink,
  servedByDevice,
  SocketLink,
  WebSerialLink,
} from "./links";
import { appendLog } from "./log";
import { buildKnobs, renderSpectrum, renderStatus } from "./panel";
import { DeviceSession, type SessionEvent } from "./session";
import { fill, translate } from "./texts";

export type IndicatorState = "off" | "wait" | "on";

/** Where the page runs; fixed for the page's life. */
export interface HostFlags {
  isDesktop: boolean;
  hasWebSerial: boolean;
  servedByDevice: boolean;
  /** A page loaded over https may not open a plain ws:// connection. */
  secureOnly: boolean;
  fixedHost: string;
}

/** What the manager needs from outside: links, the port list, sessions, the clock. Tests
 * replace parts of it; the page uses the defaults. */
export interface ConnectionDeps {
  openSerial(name: string): Promise<Link>;
  pickSerial(): Promise<Link>;
  connectSocket(host: string): Promise<Link>;
  listPorts(): Promise<PortInfo[]>;
  makeSession(link: Link): DeviceSession;
  now(): number;
}

export const PORT_KEY = "vl.port";
export const HOST_KEY = "vl.host";
export const LINK_KEY = "vl.link";

// Storage may be missing or refuse access: then nothing is remembered and nothing is said.
function readSetting(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function writeSetting(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Not remembered; the connection itself is unaffected.
  }
}

function element<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function pageHostFlags(): HostFlags {
  const desktop = isDesktop();
  return {
    isDesktop: desktop,
    hasWebSerial: hasWebSerial(),
    servedByDevice: servedByDevice(),
    secureOnly: !desktop && window.location.protocol === "https:",
    fixedHost: fixedHost(),
  };
}

function pageDeps(flags: HostFlags): ConnectionDeps {
  return {
    openSerial: (name) => SerialLink.open(name),
    pickSerial: () => WebSerialLink.pick(),
    connectSocket: (host) =>
      flags.isDesktop ? SocketLink.connect(host) : BrowserSocketLink.connect(host),
    listPorts: () => invoke("serial_list"),
    makeSession: (link) => new DeviceSession(link),
    now: () => Date.now(),
  };
}

export class ConnectionManager {
  /** The current session; null means disconnected. */
  current: DeviceSession | null = null;
  /** Wall-clock ms at which the last serial link finished opening. */
  lastUsbOpenAt = 0;
  /** Whether the one automatic USB reconnect was used since the user last started a USB connect. */
  usbRetryUsed = false;
  readonly fixedHost: string;
  readonly isDesktop: boolean;

  private readonly flags: HostFlags;
  private readonly deps: ConnectionDeps;
  // Raised by every attach and Disconnect: a connect started before that has been overtaken, so
  // its link is closed on arrival and its failure is not shown.
  private epoch = 0;
  // Only the newest port listing may fill the picker.
  private listing = 0;
  // The native side keeps one port open, and each serial open closes the one before: only the
  // newest USB open of the desktop can hold a live port (a double click opens twice).
  private usbOpen = 0;
  // The pending quick retry or reconnect, cancelled by Disconnect and by an attach.
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The indicator's state: "off" when no link is open or being opened. */
  get indicatorState(): IndicatorState {
    return this.indicator.state;
  }

  private indicator: { state: IndicatorState; text: () => string } = {
    state: "off",
    text: () => translate("disconnected"),
  };
  private wired = false;

  constructor(flags?: HostFlags, deps?: Partial<ConnectionDeps>) {
    this.flags = flags ?? pageHostFlags();
    this.deps = { ...pageDeps(this.flags), ...deps };
    this.fixedHost = this.flags.fixedHost;
    this.isDesktop = this.flags.isDesktop;
  }

  /** Page start-up, once the texts are applied: wires the controls, then connects to the fixed
   * host by itself or asks the user. */
  start(): void {
    this.wire();
    this.setIndicator("off", translate("disconnected"));
    if (this.fixedHost !== "") void this.connectWifiLink(this.fixedHost, true);
    else this.openConnectDialog();
  }

  setIndicator(state: IndicatorState, text: string): void {
    this.showIndicator(state, () => text);
  }

  openConnectDialog(message = ""): void {
    const { isDesktop: desktop, hasWebSerial: webSerial, secureOnly } = this.flags;
    const overlay = element("connect");
    if (overlay) overlay.hidden = false;
    this.showMessage(message);
    const usb = element<HTMLButtonElement>("c_usb");
    const usbNote = element("c_usbNote");
    const ports = element("c_ports");
    if (desktop) {
      if (usb) usb.disabled = false;
      if (usbNote) usbNote.hidden = true;
      if (ports) ports.hidden = false;
      void this.refreshPorts();
    } else {
      if (usb) usb.disabled = !webSerial;
      if (usbNote) usbNote.hidden = webSerial;
      if (ports) ports.hidden = true;
    }
    const ws = element<HTMLButtonElement>("c_ws");
    const wsNote = element("c_wsNote");
    if (ws) ws.disabled = secureOnly;
    if (wsNote) wsNote.hidden = !secureOnly;
    const host = element<HTMLInputElement>("c_host");
    if (host && host.value === "") host.value = readSetting(HOST_KEY) || DEFAULT_HOST;
  }

  async refreshPorts(): Promise<void> {
    const select = element<HTMLSelectElement>("c_port");
    if (!select) return;
    const wanted = select.value !== "" ? select.value : readSetting(PORT_KEY);
    const listing = ++this.listing;
    let listed: PortInfo[];
    try {
      listed = await this.deps.listPorts();
    } catch (e) {
      if (listing === this.listing) this.showMessage(`${translate("failed")}: ${errorText(e)}`);
      return;
    }
    if (listing !== this.listing) return;
    const ordered = orderPorts(listed);
    select.replaceChildren(
      ...ordered.map((port) => {
        const option = document.createElement("option");
        option.value = port.name;
        option.text = port.label;
        return option;
      }),
    );
    select.value = choosePort(ordered, wanted);
    const usb = element<HTMLButtonElement>("c_usb");
    if (usb) usb.disabled = ordered.length === 0;
    const noPorts = translate("noPorts");
    if (ordered.length === 0) this.showMessage(noPorts);
    else if (element("c_msg")?.textContent === noPorts) this.showMessage("");
  }

  async connectUsbLink(isRetry: boolean): Promise<void> {
    if (!isRetry) this.usbRetryUsed = false;
    const desktop = this.flags.isDesktop;
    let port = "USB";
    if (desktop) {
      port = element<HTMLSelectElement>("c_port")?.value ?? "";
      // The list is still loading or failed: nothing to open.
      if (port === "") return;
    }
    this.showMessage(translate("connecting"));
    const epoch = this.epoch;
    const usbOpen = desktop ? ++this.usbOpen : this.usbOpen;
    let link: Link;
    try {
      if (desktop) {
        writeSetting(PORT_KEY, port);
        link = await this.deps.openSerial(port);
      } else {
        link = await this.deps.pickSerial();
      }
    } catch (e) {
      // Overtaken by an attach, a Disconnect or a newer USB open: nothing to say.
      if (epoch !== this.epoch || usbOpen !== this.usbOpen) return;
      if (isRetry) {
        this.openConnectDialog();
        this.setIndicator("off", translate("disconnected"));
      }
      const t = errorText(e);
      this.showMessage(
        isBusyText(t) ? fill(translate("portBusy"), { port }) : `${translate("failed")}: ${t}`,
      );
      return;
    }
    if (usbOpen !== this.usbOpen) {
      // A newer open has already closed this port natively; closing the old generation is a no-op.
      void link.close().catch(() => undefined);
      return;
    }
    if (this.discardIfOvertaken(link, epoch)) return;
    if (desktop) this.lastUsbOpenAt = this.deps.now();
    this.attachSession(link);
  }

  async connectWifiLink(host: string, isAuto: boolean): Promise<void> {
    if (!isAuto) this.showMessage(translate("connecting"));
    this.showIndicator("wait", () => host + SEP + translate("connecting"));
    const epoch = this.epoch;
    let link: Link;
    try {
      link = await this.deps.connectSocket(host);
    } catch (e) {
      if (epoch !== this.epoch) return;
      this.setIndicator("off", translate("disconnected"));
      if (this.fixedHost !== "") {
        this.schedule(RECONNECT_DELAY_MS, () => void this.connectWifiLink(host, true));
      } else {
        this.showMessage(`${translate("failed")}: ${errorText(e)}`);
      }
      return;
    }
    if (this.discardIfOvertaken(link, epoch)) return;
    this.attachSession(link);
  }

  attachSession(link: Link): void {
    this.epoch += 1;
    this.cancelTimer();
    // A session replaced here is closed without a word: no longer current, its events route
    // nowhere, and its keep-alive and link must not live on.
    const replaced = this.current;
    this.current = null;
    if (replaced) void replaced.close().catch(() => undefined);
    const session = this.deps.makeSession(link);
    this.current = session;
    const overlay = element("connect");
    if (overlay) overlay.hidden = true;
    this.showIndicator("wait", () => link.label + SEP + translate("waitingDevice"));
    writeSetting(LINK_KEY, link.kind);
    if (link.kind === "wifi") writeSetting(HOST_KEY, link.label);
    session.on((event) => this.route(session, event));
    session.start();
    if (link.kind === "wifi") {
      const setup = element("wifiSetup");
      if (setup) setup.hidden = !this.flags.servedByDevice;
    }
  }

  handleLinkLost(): void {
    const old = this.current;
    this.current = null;
    closeFirmwareDialog();
    if (!old) return;
    const { kind, label } = old.link;
    if (
      earnsQuickRetry({
        desktop: this.flags.isDesktop,
        kind,
        retryUsed: this.usbRetryUsed,
        openedAt: this.lastUsbOpenAt,
        now: this.deps.now(),
      })
    ) {
      this.usbRetryUsed = true;
      this.showIndicator("wait", () => label + SEP + translate("connecting"));
      this.schedule(USB_RETRY_DELAY_MS, () => void this.connectUsbLink(true));
      return;
    }
    this.setIndicator("off", translate("disconnected"));
    if (this.fixedHost !== "") {
      this.schedule(RECONNECT_DELAY_MS, () => void this.connectWifiLink(this.fixedHost, true));
      return;
    }
    this.openConnectDialog(`${translate("disconnected")} (${lostReason(old.lastLog)})`);
  }

  /** The Disconnect button. */
  async disconnect(): Promise<void> {
    const old = this.current;
    // Cleared first, so that nothing the closing session does reaches the page.
    this.current = null;
    const epoch = ++this.epoch;
    this.cancelTimer();
    await old?.close();
    // A connection made while the old one was closing is not to be undone by this button.
    if (epoch !== this.epoch) return;
    this.setIndicator("off", translate("disconnected"));
    this.openConnectDialog();
  }

  private route(session: DeviceSession, event: SessionEvent): void {
    if (session !== this.current) return;
    switch (event) {
      case "info":
        // A description the panel cannot build from still goes to the log (the session catches
        // the error), but the firmware dialog waiting for a restarted device must learn of it.
        try {
          buildKnobs(session.info ? session.info.params : []);
        } finally {
          firmwareInfoArrived();
        }
        break;
      case "status":
        renderStatus();
        this.showOnWhenReady(session);
        break;
      case "hello":
        this.showOnWhenReady(session);
        break;
      case "spectrum":
      case "profile":
        renderSpectrum();
        break;
      case "log":
        appendLog(session.lastLog);
        break;
      case "console":
        appendLog(session.lastConsole, "con");
        break;
      case "closed":
        this.handleLinkLost();
        break;
    }
  }

  // "On" only once both records are there; an "#I" after the first "#S" shows at the next status.
  private showOnWhenReady(session: DeviceSession): void {
    const { info, status } = session;
    if (!info || !status) return;
    const label = session.link.label;
    this.setIndicator("on", `${label}${SEP}fw ${String(info.fw)}`);
  }

  /** A link that finishes opening after another was attached (or the user disconnected) is
   * closed at once, so at most one session is ever current and no link is left dangling. */
  private discardIfOvertaken(link: Link, epoch: number): boolean {
    if (epoch === this.epoch) return false;
    void link.close().catch(() => undefined);
    return true;
  }

  private showIndicator(state: IndicatorState, text: () => string): void {
    this.indicator = { state, text };
    const dot = element("dot");
    if (dot) dot.className = `dot ${state}`;
    const label = element("connLabel");
    if (label) label.textContent = text();
    const disc = element("btnDisc");
    // A page served by the device always reconnects by itself: nothing to disconnect from.
    const neverOffered = !this.flags.isDesktop && this.flags.servedByDevice;
    if (disc) disc.hidden = state === "off" || neverOffered;
  }

  private showMessage(text: string): void {
    const msg = element("c_msg");
    if (msg) msg.textContent = text;
  }

  private schedule(ms: number, run: () => void): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      run();
    }, ms);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private wire(): void {
    if (this.wired) return;
    this.wired = true;
    element("c_refresh")?.addEventListener("click", () => void this.refreshPorts());
    element("c_usb")?.addEventListener("click", () => void this.connectUsbLink(false));
    const ws = element<HTMLButtonElement>("c_ws");
    const host = element<HTMLInputElement>("c_host");
    ws?.addEventListener("click", () => {
      const typed = host?.value.trim() ?? "";
      if (typed !== "") void this.connectWifiLink(typed, false);
    });
    host?.addEventListener("keydown", (e) => {
      // A click on a disabled button does nothing, as Enter should then.
      if (e.key === "Enter") ws?.click();
    });
    element("btnDisc")?.addEventListener("click", () => void this.disconnect());
  }
}

/** The page's one connection manager. */
export const connection: ConnectionManager = new ConnectionManager();
