// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";
import { DeviceSession } from "./session";
import { FakeLink } from "./testing/fake-link";

type LogModule = typeof import("./log");
let log: LogModule;

const el = (id: string): HTMLElement => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no #${id}`);
  return found;
};
const lines = (): string[] => Array.from(el("log").children, (c) => c.textContent ?? "");

/** Gives the list a scroll geometry (happy-dom lays nothing out): 20 px per line, 400 px seen. */
function geometry(list: HTMLElement): void {
  Object.defineProperty(list, "scrollHeight", { get: () => 20 * list.childElementCount });
  Object.defineProperty(list, "clientHeight", { get: () => 400 });
}

beforeEach(async () => {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.resetModules(); // a fresh pause state per test
  log = await import("./log");
  log.initLog();
});

describe("appendLog", () => {
  it("keeps only the latest 80 lines", () => {
    for (let i = 1; i <= 81; i++) log.appendLog(`line ${i}`);
    expect(lines()).toHaveLength(80);
    expect(lines()[0]).toBe("line 2");
    expect(lines()[79]).toBe("line 81");
  });

  it("shows markup literally and marks the line's kind", () => {
    log.appendLog("<b>x</b> &amp;", "err");
    log.appendLog("raw console", "con");
    log.appendLog("plain");
    const [err, con, plain] = Array.from(el("log").children);
    expect(err?.textContent).toBe("<b>x</b> &amp;");
    expect(err?.children).toHaveLength(0);
    expect([err?.className, con?.className, plain?.getAttribute("class")]).toEqual([
      "err",
      "con",
      null,
    ]);
  });

  it("ignores an empty text, paused or not", () => {
    log.appendLog("");
    log.toggleLogPause();
    log.appendLog("");
    expect(lines()).toEqual([]);
    expect(el("logSkipped").hidden).toBe(true);
  });

  it.each([
    ["at the end", 600, true],
    ["within 4 px of the end", 596, true],
    ["scrolled up further", 595, false],
  ])("follows new lines only when the reader is %s", (_, scrollTop, follows) => {
    const list = el("log");
    geometry(list);
    for (let i = 0; i < 50; i++) log.appendLog(`line ${i}`); // 1000 px of content
    list.scrollTop = scrollTop;
    log.appendLog("next");
    expect(list.scrollTop === 1020).toBe(follows);
    if (!follows) expect(list.scrollTop).toBe(scrollTop);
  });
});

describe("pause and clear", () => {
  it("counts dropped lines while paused and forgets them on resume", () => {
    log.appendLog("before");
    log.toggleLogPause();
    expect(el("logPauseTxt").textContent).toBe("Resume");
    expect(el("logPauseIcon").getAttribute("d")).toBe("M5 3.5l7 4.5-7 4.5z");
    expect(el("logPause").classList.contains("on")).toBe(true);
    expect(el("logSkipped").hidden).toBe(true); // nothing skipped yet

    for (const t of ["a", "b", "c"]) log.appendLog(t);
    expect(el("logSkipped").hidden).toBe(false);
    expect(el("logSkipped").textContent).toBe("+3");
    expect(el("logSkipped").title).toBe("Lines not shown while paused");

    el("logPause").click();
    expect(el("logSkipped").hidden).toBe(true);
    expect(el("logPauseTxt").textContent).toBe("Pause");
    expect(el("logPauseIcon").getAttribute("d")).toBe("M5.5 3.5v9M10.5 3.5v9");
    expect(el("logPause").classList.contains("on")).toBe(false);
    log.appendLog("after");
    expect(lines()).toEqual(["before", "after"]);
  });

  it("the pause button is a toggle whose pressed state follows the pause, written on change only", () => {
    const button = el("logPause");
    const observer = new MutationObserver(() => undefined);
    observer.observe(button, { attributes: true, attributeFilter: ["aria-pressed"] });
    const pressed: (string | null)[] = [button.getAttribute("aria-pressed")];
    log.toggleLogPause();
    pressed.push(button.getAttribute("aria-pressed"));
    for (const t of ["a", "b"]) log.appendLog(t); // each redraws the controls while paused
    pressed.push(button.getAttribute("aria-pressed"));
    button.click();
    pressed.push(button.getAttribute("aria-pressed"));
    const writes = observer.takeRecords();
    observer.disconnect();
    expect(pressed).toEqual(["false", "true", "true", "false"]);
    expect(writes).toHaveLength(2);
  });

  it("pausing again starts a new count", () => {
    log.toggleLogPause();
    log.appendLog("a");
    log.toggleLogPause();
    log.toggleLogPause();
    log.appendLog("b");
    expect(el("logSkipped").textContent).toBe("+1");
  });

  it("clearing removes every line and keeps the pause and its counter", () => {
    log.appendLog("one");
    log.appendLog("two");
    log.toggleLogPause();
    log.appendLog("dropped");
    el("logClear").click();
    expect(lines()).toEqual([]);
    expect(el("logSkipped").textContent).toBe("+1");
    expect(el("logSkipped").hidden).toBe(false);
    expect(el("logPauseTxt").textContent).toBe("Resume");
  });
});

describe("attachLog", () => {
  it("shows the attached session's log and console lines, and no longer those of the one before", () => {
    const first = new FakeLink("usb", "/dev/ttyUSB0");
    const second = new FakeLink("wifi", "velmora.local");
    log.attachLog(new DeviceSession(first));
    first.onLine("#L learn done");
    first.onLine("boot: ok");
    first.onLine("#A 0 err overheated");
    log.attachLog(new DeviceSession(second));
    first.onLine("#L from the old one");
    second.onLine("#L from the new one");
    log.attachLog(null);
    second.onLine("#L after the end");
    expect(lines()).toEqual(["learn done", "boot: ok", "Device: overheated", "from the new one"]);
    expect(Array.from(el("log").children, (c) => c.className)).toEqual(["", "con", "", ""]);
  });
});
