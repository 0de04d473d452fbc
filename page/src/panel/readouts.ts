// The four readouts (mode, band, noise profile, load and limiter) and the footer line. Each is
// written only when a field it shows changed, and only when its text or colour differs.
import type { DeviceInfo, DeviceStatus } from "../device";
import { byId } from "../dom";
import { decimal } from "../knob";
import { translate } from "../texts";
import { type Changed, touches } from "./changes";

const MODE_KEYS: Readonly<Record<string, string>> = { F: "filter", B: "passthrough", N: "noise" };

/** The text of `table[key]` in the current language; "" for a key the table lacks. */
export const lookup = (table: Readonly<Record<string, string>>, key: unknown): string =>
  typeof key === "string" && Object.hasOwn(table, key) ? translate(table[key] ?? "") : "";

/** The mode's name in the current language, as its readout shows it; "" for an unknown mode. */
export const modeName = (mode: unknown): string => lookup(MODE_KEYS, mode);

// Statuses come many times a second and mostly repeat: writing only what changed spares the
// browser a new layout of the page each time.
export function setText(id: string, text: string, color?: string): void {
  const node = byId(id);
  if (!node) return;
  if (node.textContent !== text) node.textContent = text;
  if (color !== undefined && node.style.color !== color) node.style.color = color;
}

/** The load readout's figure; throws when the status's load is not a number. */
function loadOf(s: DeviceStatus): number {
  const load = s["load"];
  if (typeof load !== "number") throw new TypeError("load is not a number");
  return load;
}

/** Throws what `renderReadouts` would throw on this status, without drawing anything. */
export function checkReadouts(s: DeviceStatus, changed: Changed): void {
  if (touches(changed, ["load", "lim"])) loadOf(s);
}

/**
 * Renders the readouts that `changed` touches, in order. Throws on a load that is not a number,
 * after rendering the readouts before it.
 */
export function renderReadouts(s: DeviceStatus, changed: Changed): void {
  if (touches(changed, ["ota", "mode"])) {
    const updating = s["ota"] === "rx" || s["ota"] === "done";
    if (updating) setText("r_mode", translate("fwBusy"), "var(--bad)");
    else setText("r_mode", modeName(s["mode"]), "var(--amb)");
  }

  if (touches(changed, ["bwOpen", "bwLo", "bwHi"])) {
    setText("r_band", s["bwOpen"] === true ? translate("open") : `${s["bwLo"]}–${s["bwHi"]}`);
  }

  if (touches(changed, ["learn", "prof"])) {
    if (s["learn"] === "run") setText("r_prof", translate("learning"), "var(--tea)");
    else if (s["learn"] === "err") setText("r_prof", translate("failedLearn"), "var(--bad)");
    else if (s["prof"] === true) setText("r_prof", translate("present"), "var(--tea)");
    else setText("r_prof", translate("missing"), "var(--bad)");
  }

  if (touches(changed, ["load", "lim"])) {
    setText("r_cpu", `${Math.round(loadOf(s))}% · ${String(s["lim"])}`);
  }
}

/** The footer: the description's figures when known, the link and the uptime. */
export function renderFooter(info: DeviceInfo | null, label: string, up: unknown): void {
  let foot = "";
  if (info) {
    const fs = typeof info.fs === "number" ? decimal(info.fs / 1000) : String(info.fs);
    foot = `fw ${String(info.fw)} · ${fs} kHz · FFT ${String(info.fft)} · `;
  }
  foot += `${label} · ${translate("uptime")} ${String(up)} s`;
  setText("foot", foot);
}
