// The panel's keys: mode keys and LEARN, the control source with its help line and takeover
// choice, and the option buttons. A press only sends a request; what the keys show comes from
// the device's next status.
import type { DeviceStatus } from "../device";
import { byId } from "../dom";
import { translate } from "../texts";
import { type Changed, touches } from "./changes";
import { lookup, setText } from "./readouts";

const CTRL_HELP: Readonly<Record<string, string>> = {
  MIX: "ctrlMixHelp",
  POT: "ctrlPotHelp",
  APP: "ctrlAppHelp",
};

/** What the keys need from the panel: the way out, and what is known of the device now. */
export interface ControlsHost {
  /** Sends one request through the attached session; nothing without one. */
  send(keyword: string, argument?: string): void;
  /** The status of the attached session; null without a session or before its first status. */
  status(): DeviceStatus | null;
  /** The attached session's link kind ("usb", "wifi"); null without a session. */
  linkKind(): string | null;
}

export class Controls {
  private readonly modeKeys: HTMLElement[];
  private readonly ctrlButtons: HTMLElement[];
  private readonly learn: HTMLElement | null;
  private readonly takeover: HTMLSelectElement | null;

  /** Finds the keys and wires their clicks; made once at start-up. */
  constructor(host: ControlsHost) {
    this.modeKeys = Array.from(document.querySelectorAll<HTMLElement>("[data-mode]"));
    this.ctrlButtons = Array.from(document.querySelectorAll<HTMLElement>("[data-ctrl]"));
    this.learn = byId("k_learn");
    this.takeover = byId<HTMLSelectElement>("takeover");

    // Toggle buttons from the start, so that their state is there to hear, not only to see.
    for (const key of [...this.modeKeys, ...this.ctrlButtons]) press(key, false);
    for (const key of this.modeKeys) {
      key.addEventListener("click", () => host.send("MODE", key.dataset["mode"] ?? ""));
    }
    this.learn?.addEventListener("click", () => host.send("LEARN"));
    for (const button of this.ctrlButtons) {
      button.addEventListener("click", () => host.send("CTRL", button.dataset["ctrl"] ?? ""));
    }
    const takeover = this.takeover;
    takeover?.addEventListener("change", () => {
      const s = host.status();
      if (s) host.send("CTRL", `${String(s["ctrl"])} ${takeover.value}`);
    });
    byId("o_wifi")?.addEventListener("click", () => {
      const s = host.status();
      if (!s) return;
      const on = s["wifi"] === true;
      // Turning WiFi off over WiFi cuts this very connection: ask first.
      if (on && host.linkKind() === "wifi" && !window.confirm(translate("confirmWifiOff"))) return;
      host.send("WIFI", on ? "off" : "on");
    });
    byId("o_spec")?.addEventListener("click", () => {
      const s = host.status();
      if (s) host.send("STREAM", s["spec"] === true ? "off" : "on");
    });
    byId("o_def")?.addEventListener("click", () => host.send("DEFAULTS"));
    byId("o_clear")?.addEventListener("click", () => {
      if (window.confirm(translate("confirmClear"))) host.send("CLEAR");
    });
  }

  /** Renders the keys that `changed` touches. The option toggles get their ON/OFF texts only
   * with `toggles`: until the attached session's first status they keep their plain names. */
  render(s: DeviceStatus, changed: Changed, toggles: boolean): void {
    if (touches(changed, ["mode"])) {
      for (const key of this.modeKeys) press(key, key.dataset["mode"] === s["mode"]);
    }
    if (touches(changed, ["learn"])) {
      const learning = s["learn"] === "run";
      this.learn?.classList.toggle("busy", learning);
      setText("learnTxt", translate(learning ? "learning" : "learn"));
    }
    if (touches(changed, ["ctrl"])) {
      for (const button of this.ctrlButtons) press(button, button.dataset["ctrl"] === s["ctrl"]);
      setText("ctrlHelp", lookup(CTRL_HELP, s["ctrl"]));
    }
    // The one control the user changes in place: every status puts back the device's choice,
    // whatever fields it carried, so a choice the device did not adopt does not linger.
    const takeover = this.takeover;
    const choice = String(s["takeover"]);
    if (takeover && takeover.value !== choice) takeover.value = choice;
    if (!toggles) return;
    if (touches(changed, ["wifi"])) toggle("o_wifi", "wifi", s["wifi"] === true);
    if (touches(changed, ["spec"])) toggle("o_spec", "spectrum", s["spec"] === true);
  }
}

/** Lights a mode key or source button, or puts it out; its pressed state follows. */
function press(button: HTMLElement, on: boolean): void {
  button.classList.toggle("on", on);
  const pressed = on ? "true" : "false";
  if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
}

function toggle(id: string, key: string, on: boolean): void {
  const button = byId(id);
  if (!button) return;
  const text = `${translate(key)} ${translate(on ? "on" : "off")}`;
  if (button.textContent !== text) button.textContent = text;
  button.classList.toggle("on", on);
}
