// The main panel: readouts, keys, control source, options, the knob grid and the spectrum. The
// device keeps all state: a press only sends a request, and the panel changes when the device's
// next status says so. Everything reads the current session through `connection.current`.
import { connection } from "./connection";
import { decimal, formatterFor, Knob } from "./knob";
import { appendLog } from "./log";
import type { ParamDescriptor } from "./session";
import { SpectrumView } from "./spectrum";
import { translate } from "./texts";

// The panel made once and handed each session lives in ./panel/; these functions serve the
// callers that still read `connection.current` until they attach the Panel instead.
export { createPanel, Panel, type PanelSession } from "./panel/index";

/** Bin spacing (Hz) when the device does not state it. */
export const DEFAULT_BIN_HZ = 46.875;

/** The knobs of the current description, by parameter id, in the device's order. */
export const knobs = new Map<string, Knob>();
let view: SpectrumView | null = null;

const byId = (id: string): HTMLElement | null => document.getElementById(id);

/** The "[app] " line of a failed request. */
export const failureLine = (what: string, error: unknown): string =>
  `[app] ${what}: ${error instanceof Error ? error.message : String(error)}`;

/**
 * Sends one request through the current session; a failure becomes an "[app] " line in the log.
 * Without a session nothing happens.
 */
export function sendCommand(keyword: string, argument = ""): void {
  const session = connection.current;
  if (session === null || session === undefined) return;
  session.request(keyword, argument).catch((error: unknown) => {
    appendLog(failureLine(`${keyword} ${argument}`, error), "err");
  });
}

/** Sends a knob's value as "SET id=value" through whichever session is current now. */
function sendValue(id: string, value: number): void {
  const session = connection.current;
  if (session === null || session === undefined) return;
  session.set(id, decimal(value)).catch((error: unknown) => {
    appendLog(failureLine(id, error), "err");
  });
}

/** Wires the panel's controls; called once at start-up. */
export function initPanel(): void {
  for (const key of document.querySelectorAll<HTMLElement>("[data-mode]")) {
    key.addEventListener("click", () => sendCommand("MODE", key.dataset["mode"] ?? ""));
  }
  byId("k_learn")?.addEventListener("click", () => sendCommand("LEARN"));
  for (const button of document.querySelectorAll<HTMLElement>("[data-ctrl]")) {
    button.addEventListener("click", () => sendCommand("CTRL", button.dataset["ctrl"] ?? ""));
  }
  const takeover = byId("takeover") as HTMLSelectElement | null;
  takeover?.addEventListener("change", () => {
    const s = connection.current?.status;
    if (s) sendCommand("CTRL", `${String(s["ctrl"])} ${takeover.value}`);
  });
  byId("o_wifi")?.addEventListener("click", () => {
    const session = connection.current;
    const s = session?.status;
    if (!session || !s) return;
    const on = s["wifi"] === true;
    // Turning WiFi off over WiFi cuts this very connection: ask first.
    if (on && session.link.kind === "wifi" && !window.confirm(translate("confirmWifiOff"))) return;
    sendCommand("WIFI", on ? "off" : "on");
  });
  byId("o_spec")?.addEventListener("click", () => {
    const s = connection.current?.status;
    if (s) sendCommand("STREAM", s["spec"] === true ? "off" : "on");
  });
  byId("o_def")?.addEventListener("click", () => sendCommand("DEFAULTS"));
  byId("o_clear")?.addEventListener("click", () => {
    if (window.confirm(translate("confirmClear"))) sendCommand("CLEAR");
  });
  const cv = byId("cv");
  if (cv instanceof HTMLCanvasElement) view = new SpectrumView(cv);
}

/** The spectrum view, once `initPanel` has made it. */
export const spectrumView = (): SpectrumView | null => view;

/** Rebuilds the knob grid for a new description, then renders the status into it. */
export function buildKnobs(params: readonly ParamDescriptor[]): void {
  byId("knobs")?.replaceChildren();
  knobs.clear();
  if (!Array.isArray(params)) throw new TypeError("params is not a list");
  for (const p of params) {
    const id = p.id;
    const knob = new Knob(p, (value) => sendValue(id, value), formatterFor(id));
    knobs.set(id, knob);
    byId("knobs")?.append(knob.root);
  }
  renderStatus();
}

// Statuses come many times a second and mostly repeat: writing only what changed spares the
// browser a new layout of the page each time.
function setText(id: string, text: string, color?: string): void {
  const node = byId(id);
  if (!node) return;
  if (node.textContent !== text) node.textContent = text;
  if (color !== undefined && node.style.color !== color) node.style.color = color;
}

const MODE_KEYS: Readonly<Record<string, string>> = { F: "filter", B: "passthrough", N: "noise" };
const CTRL_HELP: Readonly<Record<string, string>> = {
  MIX: "ctrlMixHelp",
  POT: "ctrlPotHelp",
  APP: "ctrlAppHelp",
};

const lookup = (table: Readonly<Record<string, string>>, key: unknown): string =>
  typeof key === "string" && Object.hasOwn(table, key) ? translate(table[key] ?? "") : "";

/**
 * Renders the whole panel from the current status. Throws on a status it cannot render (a load
 * that is not a number, a pick-up that is not a list), after rendering what came before.
 */
export function renderStatus(): void {
  const session = connection.current;
  const s = session?.status;
  if (!session || !s) return;
  const info = session.info;

  const updating = s["ota"] === "rx" || s["ota"] === "done";
  if (updating) setText("r_mode", translate("fwBusy"), "var(--bad)");
  else setText("r_mode", lookup(MODE_KEYS, s["mode"]), "var(--amb)");

  setText("r_band", s["bwOpen"] === true ? translate("open") : `${s["bwLo"]}–${s["bwHi"]}`);

  if (s["learn"] === "run") setText("r_prof", translate("learning"), "var(--tea)");
  else if (s["learn"] === "err") setText("r_prof", translate("failedLearn"), "var(--bad)");
  else if (s["prof"] === true) setText("r_prof", translate("present"), "var(--tea)");
  else setText("r_prof", translate("missing"), "var(--bad)");

  const load = s["load"];
  if (typeof load !== "number") throw new TypeError("load is not a number");
  setText("r_cpu", `${Math.round(load)}% · ${String(s["lim"])}`);

  for (const key of document.querySelectorAll<HTMLElement>("[data-mode]")) {
    key.classList.toggle("on", key.dataset["mode"] === s["mode"]);
  }
  const learning = s["learn"] === "run";
  byId("k_learn")?.classList.toggle("busy", learning);
  setText("learnTxt", translate(learning ? "learning" : "learn"));

  for (const button of document.querySelectorAll<HTMLElement>("[data-ctrl]")) {
    button.classList.toggle("on", button.dataset["ctrl"] === s["ctrl"]);
  }
  setText("ctrlHelp", lookup(CTRL_HELP, s["ctrl"]));
  const takeover = byId("takeover") as HTMLSelectElement | null;
  if (takeover && takeover.value !== String(s["takeover"])) takeover.value = String(s["takeover"]);

  toggle("o_wifi", "wifi", s["wifi"] === true);
  toggle("o_spec", "spectrum", s["spec"] === true);

  const pickup = s["pickup"];
  for (const [id, knob] of knobs) {
    const value = s[id];
    if (typeof value !== "number") continue;
    if (!Array.isArray(pickup)) throw new TypeError("pickup is not a list");
    const locked = knob.p.pot === true && s["ctrl"] === "POT";
    knob.update(value, locked, pickup.includes(id));
  }

  let foot = "";
  if (info) {
    const fs = typeof info.fs === "number" ? decimal(info.fs / 1000) : String(info.fs);
    foot = `fw ${String(info.fw)} · ${fs} kHz · FFT ${String(info.fft)} · `;
  }
  foot += `${session.link.label} · ${translate("uptime")} ${String(s["up"])} s`;
  setText("foot", foot);

  renderSpectrum();
}

function toggle(id: string, key: string, on: boolean): void {
  const button = byId(id);
  if (!button) return;
  const text = `${translate(key)} ${translate(on ? "on" : "off")}`;
  if (button.textContent !== text) button.textContent = text;
  button.classList.toggle("on", on);
}

/** Hands the latest frames and the status's band and offset to the spectrum view. */
export function renderSpectrum(): void {
  const session = connection.current;
  const s = session?.status;
  if (!session || !s || view === null) return;
  const streaming = s["spec"] === true;
  const binHz = session.info?.binHz;
  view.set({
    inp: streaming ? (session.specIn ?? null) : null,
    out: streaming ? (session.specOut ?? null) : null,
    profile: session.profile ?? null,
    binHz: typeof binHz === "number" ? binHz : DEFAULT_BIN_HZ,
    off: typeof s["off"] === "number" ? s["off"] : 0,
    bwOpen: s["bwOpen"] === true,
    bwLo: Number(s["bwLo"]),
    bwHi: Number(s["bwHi"]),
  });
}
