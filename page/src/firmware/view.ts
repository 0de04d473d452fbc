// What the firmware dialog shows: its sections, message line, progress bar and buttons.
import { byId } from "../dom";
import { fill, translate } from "../texts";

export const shown = (): boolean => byId("fw")?.hidden === false;

export function show(id: string, visible: boolean): void {
  const e = byId(id);
  if (e) e.hidden = !visible;
}

export function message(text: string, cls = ""): void {
  const msg = byId("fw_msg");
  if (!msg) return;
  const className = cls === "" ? "msg" : `msg ${cls}`;
  // The line is a live region: each write is announced, so the same text is never written again
  // (a transfer reports every chunk, many to one whole per cent).
  if (msg.textContent !== text) msg.textContent = text;
  if (msg.className !== className) msg.className = className;
}

/** While an answer is awaited the two buttons stay focusable but say they cannot be pressed, and
 * the secondary one (the one pressed) says it is busy. */
export function pending(waiting: boolean): void {
  const alt = byId("fw_alt");
  const go = byId("fw_go");
  for (const button of [alt, go]) {
    if (!button) continue;
    if (waiting) button.setAttribute("aria-disabled", "true");
    else button.removeAttribute("aria-disabled");
  }
  if (!alt) return;
  alt.classList.toggle("pending", waiting);
  if (waiting) alt.setAttribute("aria-busy", "true");
  else alt.removeAttribute("aria-busy");
}

export function buttons(primary: string | null, secondary: string | null, close: boolean): void {
  for (const [id, key] of [
    ["fw_go", primary],
    ["fw_alt", secondary],
  ] as const) {
    const button = byId(id);
    if (!button) continue;
    button.hidden = key === null;
    if (key !== null) button.textContent = translate(key);
  }
  show("fw_close", close);
}

export function progress(fraction: number | null): void {
  show("fw_bar", fraction !== null);
  const bar = byId("fw_fill");
  if (bar && fraction !== null) {
    bar.style.width = `${(100 * Math.min(1, Math.max(0, fraction))).toFixed(1)}%`;
  }
}

export function showCurrent(version: string): void {
  const cur = byId("fw_cur");
  if (cur) cur.textContent = fill(translate("fwCurrent"), { v: version });
}

