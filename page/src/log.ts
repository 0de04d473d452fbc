// The device message log: the latest lines, pause with a count of what was dropped, clear, and the
// view's own settings: arrival times shown or not, and a filter that hides lines without dropping
// them. Both settings are remembered across restarts.
// Lines are plain text always: device output must never become markup. Each line keeps its
// arrival time (data-time) from the start, so turning the times on later shows them for every
// line; the style sheet draws the time and the error mark in front of the text, which leaves the
// line's text exactly what arrived. The attached session's log and console lines come in by
// themselves, its unsolicited errors marked as errors.
// A device may write far faster than anyone can read: lines wait for the next display frame and
// go into the list together, with one look at the scroll position per frame. A frame shows at
// most the last LOG_LIMIT lines that arrived; those pushed out before it are told by one line of
// their own, so a flood costs a bounded amount of memory and work per frame.
import { byId } from "./dom";
import { type LogLine, logTime, matchesFilter } from "./log-text";
import type { DeviceSession } from "./session";
import { pageSettings } from "./storage";
import { fill, translate } from "./texts";

export const LOG_LIMIT = 80;
/** How close to the end (px) still counts as "reading the end". */
const END_SLACK = 4;
/** The longest filter kept; the field takes no more either. */
export const FILTER_MAX = 200;

export const TIMES_KEY = "vl.logTime";
export const FILTER_KEY = "vl.logFilter";

export type LogClass = "" | "con" | "err";

const PLAY_ICON = "M5 3.5l7 4.5-7 4.5z";
const PAUSE_ICON = "M5.5 3.5v9M10.5 3.5v9";

const state = { paused: false, skipped: 0, times: false, filter: "" };

/** Marks the line that tells how many lines a frame could not show. */
const OVERRUN_MARK = "overrun";

interface Waiting {
  readonly text: string;
  readonly className: LogClass;
  readonly at: Date;
}

/** Lines that arrived since the last frame, oldest first; never more than a frame shows. */
const waiting: Waiting[] = [];
/** How many lines arrived since the last frame and were pushed out of `waiting`, and when the
 * last of them arrived. */
const overrun = { count: 0, at: new Date(0) };
/** The requested frame, null when none is. */
let frame: number | null = null;
/** The skipped counter changed since the controls were last drawn. */
let controlsStale = false;

/** The link and firmware the log's lines came from: the last attached session's. */
let source: DeviceSession | null = null;
let detach: Array<() => void> = [];

/** Adds a line (or counts it as skipped while paused); empty texts are ignored. The arrival time
 * is `at`, now unless given. The list shows it with the next display frame. */
export function appendLog(text: string, className: LogClass = "", at = new Date()): void {
  if (text === "") return;
  if (state.paused) {
    state.skipped += 1;
    controlsStale = true;
  } else {
    waiting.push({ text, className, at });
    const out = waiting.length > LOG_LIMIT ? waiting.shift() : undefined;
    if (out) {
      overrun.count += 1;
      overrun.at = out.at;
    }
  }
  frame ??= requestAnimationFrame(() => {
    frame = null;
    flush();
  });
}

/** Shows now what waits for the next frame. Whatever reads the list's lines does this first. */
export function flushLog(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  flush();
}

function lineElement(text: string, className: LogClass, at: Date): HTMLDivElement {
  const line = document.createElement("div");
  line.textContent = text;
  if (className !== "") line.className = className;
  line.dataset["time"] = logTime(at);
  line.hidden = !matchesFilter(text, state.filter);
  return line;
}

/** Removes the oldest lines so that `coming` more fit in the limit. The line telling of lines a
 * frame could not show is only ever the first, and does not count: it goes with the first line
 * after it. */
function makeRoom(list: HTMLElement, coming: number): void {
  const first = list.firstElementChild;
  const told = first instanceof HTMLElement && first.dataset[OVERRUN_MARK] !== undefined;
  let excess = list.childElementCount - (told ? 1 : 0) + coming - LOG_LIMIT;
  if (excess > 0 && told) first.remove();
  for (; excess > 0 && list.firstElementChild; excess -= 1) list.firstElementChild.remove();
}

function flush(): void {
  if (controlsStale) renderLogControls();
  if (waiting.length === 0) return;
  const lines = waiting.splice(0);
  const lost = overrun.count;
  overrun.count = 0;
  const list = byId("log");
  if (!list) return;
  // One layout read and one scroll per frame, whatever the number of lines.
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - END_SLACK;
  const block = document.createDocumentFragment();
  if (lost > 0) {
    const told = lineElement(fill(translate("logOverrun"), { n: lost }), "err", overrun.at);
    told.dataset[OVERRUN_MARK] = "";
    block.append(told);
  }
  for (const { text, className, at } of lines) block.append(lineElement(text, className, at));
  if (lost > 0) {
    list.replaceChildren(block); // the last LOG_LIMIT lines leave no room for older ones
  } else {
    makeRoom(list, lines.length);
    list.append(block);
  }
  if (atEnd) list.scrollTop = list.scrollHeight;
}

function lineOf(el: Element): LogLine {
  return {
    text: el.textContent ?? "",
    kind: el.className,
    time: el instanceof HTMLElement ? (el.dataset["time"] ?? "") : "",
  };
}

/** Every line the log holds, oldest first, whether the filter shows it or not. */
export function storedLogLines(): LogLine[] {
  flushLog();
  return Array.from(byId("log")?.children ?? [], lineOf);
}

/** The lines the filter lets through, oldest first. */
export function shownLogLines(): LogLine[] {
  return storedLogLines().filter((line) => matchesFilter(line.text, state.filter));
}

/** Whether arrival times are shown. */
export function logTimesShown(): boolean {
  return state.times;
}

/** The link ("USB /dev/ttyUSB0", "WiFi velmora.local") and firmware version of the last attached
 * session, empty where not known. */
export function logSource(): { link: string; fw: string } {
  if (!source) return { link: "", fw: "" };
  const { kind, label } = source.link;
  // The description is stored unchecked: a firmware field that is not text is not shown.
  const fw: unknown = source.info?.fw;
  return {
    link: `${kind === "usb" ? "USB" : "WiFi"} ${label}`,
    fw: typeof fw === "string" ? fw : "",
  };
}

function setPressed(button: HTMLElement | null, on: boolean): void {
  if (!button) return;
  button.classList.toggle("on", on);
  // A toggle button: its name stays, its pressed state tells whether it is on.
  const pressed = on ? "true" : "false";
  if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
}

/** Brings the buttons, the skipped counter and the filter field up to date. */
export function renderLogControls(): void {
  const { paused, skipped } = state;
  controlsStale = false;
  const txt = byId("logPauseTxt");
  if (txt) txt.textContent = translate(paused ? "logResume" : "logPause");
  byId("logPauseIcon")?.setAttribute("d", paused ? PLAY_ICON : PAUSE_ICON);
  setPressed(byId("logPause"), paused);
  setPressed(byId("logTime"), state.times);
  const counter = byId("logSkipped");
  if (counter) {
    counter.textContent = `+${skipped}`;
    counter.title = translate("logSkippedTitle");
    counter.hidden = !(paused && skipped > 0);
  }
  const field = byId<HTMLInputElement>("logFilter");
  if (field) {
    field.placeholder = translate("logFilterHint");
    if (field.value !== state.filter) field.value = state.filter;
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
  waiting.length = 0;
  overrun.count = 0;
  byId("log")?.replaceChildren();
}

/** Shows or hides the arrival times of every line, and remembers the choice. */
export function setLogTimes(on: boolean): void {
  state.times = on;
  byId("log")?.classList.toggle("times", on);
  pageSettings.write(TIMES_KEY, on ? "1" : "0");
  renderLogControls();
}

/** Shows only the lines containing `text` (ignoring case; empty shows all), and remembers it.
 * Hidden lines stay stored: the line limit and the pause count work on them as before. */
export function setLogFilter(text: string): void {
  state.filter = text.slice(0, FILTER_MAX);
  pageSettings.write(FILTER_KEY, state.filter);
  for (const line of byId("log")?.children ?? []) {
    if (line instanceof HTMLElement) {
      line.hidden = !matchesFilter(line.textContent ?? "", state.filter);
    }
  }
  renderLogControls();
}

/** Wires the log's controls, takes the remembered view settings and shows the initial state. */
export function initLog(): void {
  byId("logPause")?.addEventListener("click", toggleLogPause);
  byId("logClear")?.addEventListener("click", clearLog);
  byId("logTime")?.addEventListener("click", () => setLogTimes(!state.times));
  const field = byId<HTMLInputElement>("logFilter");
  if (field) {
    field.maxLength = FILTER_MAX;
    field.addEventListener("input", () => setLogFilter(field.value));
  }
  state.times = pageSettings.read(TIMES_KEY) === "1";
  byId("log")?.classList.toggle("times", state.times);
  state.filter = pageSettings.read(FILTER_KEY).slice(0, FILTER_MAX);
  renderLogControls();
}

/** Shows the lines of `session` from now on, and no longer those of the one before; null
 * shows none. An error the device reports unasked is shown as an error line. */
export function attachLog(session: DeviceSession | null): void {
  for (const off of detach) off();
  if (session) source = session;
  // The session announces an unasked error just before the log line that carries it.
  let fault = false;
  detach = session
    ? [
        session.on("fault", () => {
          fault = true;
        }),
        session.on("log", (text) => {
          const kind = fault ? "err" : "";
          fault = false;
          appendLog(text, kind);
        }),
        session.on("console", (line) => appendLog(line, "con")),
      ]
    : [];
}
