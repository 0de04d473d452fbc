// The connect dialog and the header's connection indicator, drawn from what the manager decides:
// the port picker, the message line, the note that the page waits for the device to come back,
// the buttons as the host allows them, the dot, the label and Disconnect. The buttons' actions
// are handed in by the wiring.
import type { PortInfo } from "../bridge";
import { byId } from "../dom";
import type { HostFlags } from "../host";
import { createModal, type Modal } from "../modal";
import { translate } from "../texts";
import type { ConnectionView, IndicatorState } from "./types";

/** The message line's key while it shows the hint that no port was found: the page's language
 * switch rewrites it, and the hint is known by this mark, not by its text. */
const NO_PORTS = "noPorts";

/** What the dialog's and the header's controls do. */
export interface ConnectionActions {
  refresh(): void;
  connectUsb(): void;
  /** The typed host, trimmed; never empty. */
  connectWifi(host: string): void;
  disconnect(): void;
  /** The Cancel beside the note that the page waits for the device to be plugged back in. */
  cancelWait(): void;
}

export class ConnectionDialog implements ConnectionView {
  private modal: Modal | null = null;

  constructor(private readonly flags: HostFlags) {}

  /** Wires the buttons and the host field's Enter; once, at start-up. */
  wire(actions: ConnectionActions): void {
    byId("c_refresh")?.addEventListener("click", () => actions.refresh());
    byId("c_usb")?.addEventListener("click", () => actions.connectUsb());
    const ws = byId<HTMLButtonElement>("c_ws");
    const host = byId<HTMLInputElement>("c_host");
    ws?.addEventListener("click", () => {
      const typed = host?.value.trim() ?? "";
      if (typed !== "") actions.connectWifi(typed);
    });
    host?.addEventListener("keydown", (e) => {
      // A click on a disabled button does nothing, as Enter should then.
      if (e.key === "Enter") ws?.click();
    });
    byId("btnDisc")?.addEventListener("click", () => actions.disconnect());
    byId("c_waitCancel")?.addEventListener("click", () => actions.cancelWait());
  }

  openDialog(message: string, host: string): void {
    const { isDesktop, hasWebSerial, secureOnly } = this.flags;
    show("connect", true);
    this.showMessage(message);
    const usb = byId<HTMLButtonElement>("c_usb");
    if (isDesktop) {
      if (usb) usb.disabled = false;
      show("c_usbNote", false);
      show("c_ports", true);
    } else {
      if (usb) usb.disabled = !hasWebSerial;
      show("c_usbNote", !hasWebSerial);
      show("c_ports", false);
    }
    const ws = byId<HTMLButtonElement>("c_ws");
    if (ws) ws.disabled = secureOnly;
    show("c_wsNote", secureOnly);
    const field = byId<HTMLInputElement>("c_host");
    // A host typed earlier in the page's life stays.
    if (field && field.value === "") field.value = host;
    // Focus moves in once the buttons say what can be used; again while shown, it stays put.
    this.dialogModal()?.opened();
  }

  hideDialog(): void {
    show("connect", false);
    this.dialogModal()?.closed();
  }

  showMessage(text: string): void {
    const msg = byId("c_msg");
    if (!msg) return;
    msg.removeAttribute("data-t");
    msg.textContent = text;
  }

  showNoPorts(): void {
    const msg = byId("c_msg");
    if (!msg) return;
    msg.dataset["t"] = NO_PORTS;
    msg.textContent = translate(NO_PORTS);
  }

  clearNoPorts(): void {
    if (byId("c_msg")?.dataset["t"] === NO_PORTS) this.showMessage("");
  }

  selectedPort(): string {
    return byId<HTMLSelectElement>("c_port")?.value ?? "";
  }

  showPorts(ordered: readonly PortInfo[], selected: string): void {
    const select = byId<HTMLSelectElement>("c_port");
    if (select) {
      select.replaceChildren(
        ...ordered.map((port) => {
          const option = document.createElement("option");
          option.value = port.name;
          option.text = port.label;
          return option;
        }),
      );
      select.value = selected;
    }
    const usb = byId<HTMLButtonElement>("c_usb");
    if (usb) usb.disabled = ordered.length === 0;
  }

  showIndicator(state: IndicatorState, text: string): void {
    // Every status re-states the indicator; only a change reaches the page.
    const dot = byId("dot");
    const className = `dot ${state}`;
    if (dot && dot.className !== className) dot.className = className;
    this.showLabel(text);
    // A page served by the device always reconnects by itself: nothing to disconnect from.
    const neverOffered = !this.flags.isDesktop && this.flags.servedByDevice;
    show("btnDisc", state !== "off" && !neverOffered);
  }

  /** The label beside the dot, alone. */
  showLabel(text: string): void {
    const label = byId("connLabel");
    if (label && label.textContent !== text) label.textContent = text;
  }

  showWifiSetup(shown: boolean): void {
    show("wifiSetup", shown);
  }

  showHint(text: string): void {
    const hint = byId("connHint");
    if (hint && hint.textContent !== text) hint.textContent = text;
  }

  showWaiting(shown: boolean): void {
    const cancel = byId("c_waitCancel");
    // Focus on Cancel when it goes would be lost with it: hand it to the dialog's first control.
    const refocus = !shown && cancel !== null && document.activeElement === cancel;
    show("c_wait", shown);
    if (refocus) (byId("c_usb") ?? byId("c_host"))?.focus();
  }

  // The dialog has no Close button, so Escape leaves it open; without ports focus goes to Refresh,
  // and where USB is unavailable to the host field.
  private dialogModal(): Modal | null {
    if (this.modal) return this.modal;
    const overlay = byId("connect");
    const dialog = overlay?.querySelector<HTMLElement>('[role="dialog"]');
    if (!overlay || !dialog) return null;
    this.modal = createModal({
      overlay,
      dialog,
      firstFocus: () => [byId("c_usb"), byId("c_refresh"), byId("c_host")],
    });
    return this.modal;
  }
}

function show(id: string, visible: boolean): void {
  const node = byId(id);
  if (node && node.hidden === visible) node.hidden = !visible;
}
