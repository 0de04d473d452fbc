// The connection's state machine: the USB and WiFi connect flows, the one current session, what
// follows a lost link (quick USB retry, reconnect to a fixed host, or the dialog with the
// reason, and for USB the wait for the port to come back), and Disconnect. It draws nothing
// itself: what the user sees goes through a `ConnectionView`, and each new session (or null once
// it ends) goes to the `onSession` listeners, which is how the rest of the page reaches the
// device. Port changes come from the `watchPorts` dependency while the dialog shows.
import type { PortInfo } from "../bridge";
import {
  choosePort,
  earnsQuickRetry,
  isBusyText,
  NO_ANSWER_HINT_MS,
  orderPorts,
  PORT_RETURN_WAIT_MS,
  RECONNECT_DELAY_MS,
  SEP,
  USB_RETRY_DELAY_MS,
} from "../connection-rules";
import { DEFAULT_HOST } from "../device-address";
import { errorText } from "../errors";
import type { HostFlags } from "../host";
import type { Link } from "../links/link";
import type { DeviceSession } from "../session";
import { fill, translate } from "../texts";
import type {
  ConnectionDeps,
  ConnectionView,
  IndicatorState,
  LossExplainer,
  SessionListener,
} from "./types";

export const PORT_KEY = "vl.port";
export const HOST_KEY = "vl.host";
export const LINK_KEY = "vl.link";

/** The session's events that only a device speaking our protocol sends: any of them means it
 * answers. Other text (a boot loader's, another program's) does not. */
const ANSWERS = ["hello", "info", "status", "log", "spectrum", "profile"] as const;

export class ConnectionManager {
  /** The current session; null means disconnected. */
  current: DeviceSession | null = null;
  /** Wall-clock ms at which the last serial link finished opening. */
  lastUsbOpenAt = 0;
  /** Whether the one automatic USB reconnect was used since the user last started a USB connect. */
  usbRetryUsed = false;
  /** The indicator's state: "off" when no link is open or being opened. */
  indicatorState: IndicatorState = "off";

  private readonly listeners: SessionListener[] = [];
  private readonly explainers: LossExplainer[] = [];
  // The USB session whose silence is being timed for the no-answer hint, with its timer and the
  // listeners that end the wait when the device answers.
  private silence: { session: DeviceSession; timer: unknown; off: Array<() => void> } | null =
    null;
  // Raised by every attach and Disconnect: a connect started before that has been overtaken, so
  // its link is closed on arrival and its failure is not shown.
  private epoch = 0;
  // Only the newest port listing may fill the picker.
  private listing = 0;
  // The native side keeps one port open, and each serial open closes the one before: only the
  // newest USB open of the desktop can hold a live port (a double click opens twice).
  private usbOpen = 0;
  // The pending quick retry or reconnect, cancelled by Disconnect and by an attach.
  private timer: unknown = null;
  private timerSet = false;
  // Whether the connect dialog shows; the port changes are heard only then.
  private dialogShown = false;
  private unwatchPorts: (() => void) | null = null;
  // The USB link lost by itself whose quick retry is pending: if that fails, its port is awaited.
  private retrying: Link | null = null;
  // The port of a USB link that ended by itself, reopened when a port change lists it until
  // `until` (wall-clock ms); null when nothing is awaited.
  private awaited: { port: string; until: number; timer: unknown } | null = null;
  // An automatic open is on its way; a change heard meanwhile is tried again if it fails.
  private reopening = false;
  private reopenAgain = false;

  constructor(
    readonly flags: HostFlags,
    private readonly view: ConnectionView,
    private readonly deps: ConnectionDeps,
  ) {}

  /** Hears of each new session, before it starts, and of null once it has ended; returns the
   * function that stops this. */
  onSession(listener: SessionListener): () => void {
    this.listeners.push(listener);
    return () => {
      const at = this.listeners.indexOf(listener);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  }

  /** A part of the page that may have had work cut short by a lost link says so: the first
   * non-empty text replaces the dialog's plain "Disconnected" message. Returns the function that
   * stops this. */
  onLoss(explain: LossExplainer): () => void {
    this.explainers.push(explain);
    return () => {
      const at = this.explainers.indexOf(explain);
      if (at >= 0) this.explainers.splice(at, 1);
    };
  }

  /** Page start-up, once the texts are applied: connects to the fixed host by itself or asks
   * the user. */
  start(): void {
    this.setIndicator("off", translate("disconnected"));
    if (this.flags.fixedHost !== "") void this.connectWifiLink(this.flags.fixedHost, true);
    else this.openConnectDialog();
  }

  setIndicator(state: IndicatorState, text: string): void {
    this.indicatorState = state;
    this.view.showIndicator(state, text);
  }

  openConnectDialog(message = ""): void {
    this.view.openDialog(message, this.deps.settings.read(HOST_KEY) || DEFAULT_HOST);
    this.dialogShown = true;
    this.unwatchPorts ??= this.deps.watchPorts((ports) => this.portsChanged(ports));
    if (this.flags.isDesktop) void this.refreshPorts();
  }

  async refreshPorts(): Promise<void> {
    const listing = ++this.listing;
    let listed: PortInfo[];
    try {
      listed = await this.deps.listPorts();
    } catch (e) {
      if (listing !== this.listing) return;
      this.view.showMessage(`${translate("failed")}: ${errorText(e)}`);
      return;
    }
    if (listing !== this.listing) return;
    this.showListed(listed);
  }

  /** Whether the page waits for a lost USB port to come back. */
  get waitingForPort(): boolean {
    return this.awaited !== null;
  }

  /** The wait's Cancel: the page no longer reconnects by itself. */
  cancelWait(): void {
    this.endWait();
  }

  async connectUsbLink(isRetry: boolean): Promise<void> {
    if (!isRetry) {
      this.usbRetryUsed = false;
      this.endWait();
    }
    const lost = isRetry ? this.retrying : null;
    this.retrying = null;
    const desktop = this.flags.isDesktop;
    let port = "USB";
    if (desktop) {
      port = this.view.selectedPort();
      // The list is still loading or failed: nothing to open.
      if (port === "") return;
    }
    this.view.showMessage(translate("connecting"));
    const epoch = this.epoch;
    const usbOpen = desktop ? ++this.usbOpen : this.usbOpen;
    let link: Link;
    try {
      if (desktop) {
        this.deps.settings.write(PORT_KEY, port);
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
      this.view.showMessage(
        isBusyText(t) ? fill(translate("portBusy"), { port }) : `${translate("failed")}: ${t}`,
      );
      if (lost) this.awaitPort(lost);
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
    if (!isAuto) {
      this.endWait();
      this.view.showMessage(translate("connecting"));
    }
    this.setIndicator("wait", host + SEP + translate("connecting"));
    const epoch = this.epoch;
    let link: Link;
    try {
      link = await this.deps.connectSocket(host);
    } catch (e) {
      if (epoch !== this.epoch) return;
      this.setIndicator("off", translate("disconnected"));
      if (this.flags.fixedHost !== "") {
        this.schedule(RECONNECT_DELAY_MS, () => void this.connectWifiLink(host, true));
      } else {
        this.view.showMessage(`${translate("failed")}: ${errorText(e)}`);
      }
      return;
    }
    if (this.discardIfOvertaken(link, epoch)) return;
    this.attachSession(link);
  }

  attachSession(link: Link): void {
    this.epoch += 1;
    this.cancelTimer();
    // A session replaced here is closed without a word: its listeners move to the new one, and
    // its keep-alive and link must not live on.
    const replaced = this.current;
    this.current = null;
    this.endSilence();
    if (replaced) void replaced.close().catch(() => undefined);
    const session = this.deps.makeSession(link);
    this.current = session;
    this.endWait();
    this.retrying = null;
    this.view.hideDialog();
    this.dialogShown = false;
    this.unwatchPorts?.();
    this.unwatchPorts = null;
    this.setIndicator("wait", link.label + SEP + translate("waitingDevice"));
    this.deps.settings.write(LINK_KEY, link.kind);
    if (link.kind === "wifi") this.deps.settings.write(HOST_KEY, link.label);
    this.announce(session);
    // After the page's own listeners, as the indicator always followed the panel's drawing.
    session.on("status", () => this.showOnWhenReady(session));
    session.on("hello", () => this.showOnWhenReady(session));
    session.on("closed", (reason) => this.handleLinkLost(session, reason));
    if (link.kind === "usb") this.timeSilence(session);
    session.start();
    if (link.kind === "wifi") this.view.showWifiSetup(this.flags.servedByDevice);
  }

  /** The current session's link ended by itself with `reason`. */
  handleLinkLost(old: DeviceSession, reason: string): void {
    this.endSilence(old);
    if (old !== this.current) return;
    this.current = null;
    // Asked before the others hear of the loss, and every time, so no note outlives its loss.
    const note = this.explainLoss(old);
    this.announce(null);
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
      this.retrying = old.link;
      this.setIndicator("wait", label + SEP + translate("connecting"));
      this.schedule(USB_RETRY_DELAY_MS, () => void this.connectUsbLink(true));
      return;
    }
    this.setIndicator("off", translate("disconnected"));
    const fixedHost = this.flags.fixedHost;
    if (fixedHost !== "") {
      this.schedule(RECONNECT_DELAY_MS, () => void this.connectWifiLink(fixedHost, true));
      return;
    }
    this.openConnectDialog(note !== "" ? note : `${translate("disconnected")} (${reason})`);
    if (kind === "usb") this.awaitPort(old.link);
  }

  /** The Disconnect button. */
  async disconnect(): Promise<void> {
    const old = this.current;
    // Cleared first, so that nothing the closing session does reaches the page.
    this.current = null;
    this.endSilence();
    if (old) this.announce(null);
    const epoch = ++this.epoch;
    this.cancelTimer();
    this.endWait();
    this.retrying = null;
    await old?.close();
    // A connection made while the old one was closing is not to be undone by this button.
    if (epoch !== this.epoch) return;
    this.setIndicator("off", translate("disconnected"));
    this.openConnectDialog();
  }

  /** Fills the picker with `listed`, keeping the selection (else the remembered port). */
  private showListed(listed: readonly PortInfo[]): void {
    const selected = this.view.selectedPort();
    const wanted = selected !== "" ? selected : this.deps.settings.read(PORT_KEY);
    const ordered = orderPorts(listed);
    this.view.showPorts(ordered, choosePort(ordered, wanted));
    if (ordered.length === 0) this.view.showNoPorts();
    else this.view.clearNoPorts();
  }

  private portsChanged(ports: PortInfo[]): void {
    if (!this.dialogShown) return;
    if (this.flags.isDesktop) {
      // This list is newer than any listing still on its way.
      ++this.listing;
      this.showListed(ports);
    }
    const awaited = this.awaited;
    if (awaited && ports.some((p) => p.name === awaited.port)) void this.reopenAwaited();
  }

  /** Waits up to PORT_RETURN_WAIT_MS for the port of `lost` to be listed again. */
  private awaitPort(lost: Link): void {
    const port = lost.portName;
    if (port === undefined || port === "") return;
    this.endWait();
    const timer = this.deps.timers.setTimeout(() => this.endWait(), PORT_RETURN_WAIT_MS);
    this.awaited = { port, until: this.deps.now() + PORT_RETURN_WAIT_MS, timer };
    this.view.showWaiting(true);
  }

  private endWait(): void {
    const awaited = this.awaited;
    if (!awaited) return;
    this.awaited = null;
    this.deps.timers.clearTimeout(awaited.timer);
    this.view.showWaiting(false);
  }

  /** Opens the awaited port; one that is not ready yet leaves the wait on for the next change. */
  private async reopenAwaited(): Promise<void> {
    const awaited = this.awaited;
    if (!awaited) return;
    if (this.reopening) {
      this.reopenAgain = true;
      return;
    }
    if (this.deps.now() >= awaited.until) {
      this.endWait();
      return;
    }
    this.reopening = true;
    const epoch = this.epoch;
    const usbOpen = this.flags.isDesktop ? ++this.usbOpen : this.usbOpen;
    let link: Link;
    try {
      link = await this.deps.openSerial(awaited.port);
    } catch {
      this.reopening = false;
      if (this.reopenAgain) {
        this.reopenAgain = false;
        void this.reopenAwaited();
      }
      return;
    }
    this.reopening = false;
    this.reopenAgain = false;
    // Cancelled, or overtaken by the user's own connect or Disconnect meanwhile.
    if (this.awaited !== awaited || usbOpen !== this.usbOpen) {
      void link.close().catch(() => undefined);
      return;
    }
    if (this.discardIfOvertaken(link, epoch)) return;
    if (this.flags.isDesktop) {
      this.deps.settings.write(PORT_KEY, awaited.port);
      this.lastUsbOpenAt = this.deps.now();
    }
    this.attachSession(link);
    this.deps.log(fill(translate("reconnectedTo"), { port: link.label }));
  }

  /** Shows the no-answer hint once `session` has been silent for NO_ANSWER_HINT_MS; the device's
   * first answer, or the session's end, takes the wait (and the hint) away again. */
  private timeSilence(session: DeviceSession): void {
    this.endSilence();
    const answered = (): void => this.endSilence(session);
    const off = ANSWERS.map((event) => session.on(event, answered));
    const timer = this.deps.timers.setTimeout(() => {
      if (this.silence?.session !== session || session !== this.current) return;
      this.view.showHint(fill(translate("noAnswerYet"), { port: session.link.label }));
    }, NO_ANSWER_HINT_MS);
    this.silence = { session, timer, off };
  }

  /** Ends the wait for an answer (only that of `session`, when given) and hides the hint. */
  private endSilence(session?: DeviceSession): void {
    const silence = this.silence;
    if (!silence || (session !== undefined && silence.session !== session)) return;
    this.silence = null;
    this.deps.timers.clearTimeout(silence.timer);
    for (const off of silence.off) off();
    this.view.showHint("");
  }

  private explainLoss(old: DeviceSession): string {
    let note = "";
    for (const explain of [...this.explainers]) {
      let text = "";
      try {
        text = explain(old);
      } catch {
        // One part failing to explain must not keep the connection from handling the loss.
      }
      if (note === "") note = text;
    }
    return note;
  }

  private announce(session: DeviceSession | null): void {
    for (const listener of [...this.listeners]) listener(session);
  }

  // "On" only once both records are there; an "#I" after the first "#S" shows at the next status.
  private showOnWhenReady(session: DeviceSession): void {
    if (session !== this.current) return;
    const { info, status } = session;
    if (!info || !status) return;
    this.setIndicator("on", `${session.link.label}${SEP}fw ${String(info.fw)}`);
  }

  /** A link that finishes opening after another was attached (or the user disconnected) is
   * closed at once, so at most one session is ever current and no link is left dangling. */
  private discardIfOvertaken(link: Link, epoch: number): boolean {
    if (epoch === this.epoch) return false;
    void link.close().catch(() => undefined);
    return true;
  }

  private schedule(ms: number, run: () => void): void {
    this.cancelTimer();
    this.timerSet = true;
    this.timer = this.deps.timers.setTimeout(() => {
      this.timerSet = false;
      this.timer = null;
      run();
    }, ms);
  }

  private cancelTimer(): void {
    if (this.timerSet) this.deps.timers.clearTimeout(this.timer);
    this.timerSet = false;
    this.timer = null;
  }
}
