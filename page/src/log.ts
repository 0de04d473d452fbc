// The device message log: the latest lines, pause with a count of what was dropped, clear.
// Lines are plain text always: device output must never become markup. The attached session's
// log and console lines come in by themselves.
import { byId } from "./dom";
import type { DeviceSession } from "./session";
import { translate } from "./texts";

export const LOG_LIMIT = 80;
/** How close to the end (px) still counts as "reading the end". */
const END_SLACK = 4;

export type LogClass = "" | "con" | "err";

const PLAY_ICON = "M5 3.5l7 4.5-7 4.5z";
const PAUSE_ICON = "M5.5 3.5v9M10.5 3.5v9";

const state = { paused: false, skipped: 0 };

let detach: Array<() => void> = [];

/** Adds a line (or counts it as skipped while paused); empty texts are ignored. */
export function appendLog(text: string, className: LogClass = ""): void {
  if (text === "") return;
  if (state.paused) {
    state.skipped += 1;
    renderLogControls();
    return;
  }
  const list = byId("log");
  if (!list) return;
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - END_SLACK;
  const line = document.createElement("div");
  line.textContent = text;
  if (className !== "") line.className = className;
  list.append(line);
  while (list.childElementCount > LOG_LIMIT) list.firstElementChild?.remove();
  if (atEnd) list.scrollTop = list.scrollHeight;
}

/** Brings the pause button and the skipped counter up to date. */
export function renderLogControls(): void {
  const { paused, skipped } = state;
  const txt = byId("logPauseTxt");
  if (txt) txt.textContent = translate(paused ? "logResume" : "logPause");
  byId("logPauseIcon")?.setAttribute("d", paused ? PLAY_ICON : PAUSE_ICON);
  const button = byId("logPause");
  if (button) {
    button.classList.toggle("on", paused);
    // A toggle button: its name stays, its pressed state tells whether the log is paused.
    const pressed = paused ? "true" : "false";
    if (button.getAttribute("aria-pressed") !== pressed) {
      button.setAttribute("aria-pressed", pressed);
    }
  }
  const counter = byId("logSkipped");
  if (counter) {
    counter.textContent = `+${skipped}`;
    counter.title = translate("logSkippedTitle");
    counter.hidden = !(paused && skipped > 0);
  }
}

/** Pause or resume; either way a fresh count starts. */
export function toggleLogPause(): void {
  state.paused = !state.paused;
  state.skipped = 0;
  renderLogControls();
}

/** Removes every line; the pause state and its count stay. */
export function clearLog(): void {
  byId("log")?.replaceChildren();
}

/** Wires the two log buttons and shows their initial state. */
export function initLog(): void {
  byId("logPause")?.addEventListener("click", toggleLogPause);
  byId("logClear")?.addEventListener("click", clearLog);
  renderLogControls();
}

/** Shows the lines of `session` from now on, and no longer those of the one before; null
 * shows none. */
export function attachLog(session: DeviceSession | null): void {
  for (const off of detach) off();
  detach = session
    ? [
        session.on("log", (text) => appendLog(text)),
        session.on("console", (line) => appendLog(line, "con")),
      ]
    : [];
}
