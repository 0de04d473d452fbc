// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";
import { DeviceSession } from "./session";
import { FakeLink } from "./testing/fake-link";

type LogModule = typeof import("./log");
let log: LogModule;

/** An element of the page as the next display frame shows it. */
const el = (id: string): HTMLElement => {
  log.flushLog();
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

/** A fresh page and log module, as after a restart: only local storage carries over. */
async function restart(): Promise<void> {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.resetModules(); // a fresh pause state
  log = await import("./log");
  log.initLog();
}

beforeEach(async () => {
  localStorage.clear();
  await restart();
});
// Nothing a test left waiting reaches the next test's page.
afterEach(() => log.flushLog());

describe("appendLog", () => {
  it("keeps only the latest 80 lines", () => {
    // One line a frame, as a device that writes slowly.
    for (let i = 1; i <= 81; i++) {
      log.appendLog(`line ${i}`);
      log.flushLog();
    }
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
    log.flushLog();
    list.scrollTop = scrollTop;
    log.appendLog("next");
    log.flushLog();
    expect(list.scrollTop === 1020).toBe(follows);
    if (!follows) expect(list.scrollTop).toBe(scrollTop);
  });
});

describe("one batch per display frame", () => {
  // The list as it stands, without letting a frame pass.
  const listed = (): string[] =>
    Array.from(document.getElementById("log")?.children ?? [], (c) => c.textContent ?? "");
  const skippedLine = (n: number): string =>
    `${n} lines skipped (the device sent faster than they can be shown)`;
  const numbered = (from: number, to: number): string[] =>
    Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    log.flushLog();
    vi.useRealTimers();
  });

  it("lines wait for the frame and go in together, in order, with one look at the scroll position", () => {
    const list = document.getElementById("log") as HTMLElement;
    let reads = 0;
    Object.defineProperty(list, "scrollHeight", {
      get: () => {
        reads += 1;
        return 20 * list.childElementCount;
      },
    });
    for (let i = 1; i <= 60; i++) log.appendLog(`line ${i}`);
    expect(listed()).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual(numbered(1, 60));
    expect(reads).toBeLessThanOrEqual(2); // whether at the end, and where the end now is
    log.appendLog("line 61");
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual(numbered(1, 61));
  });

  it.each([
    { name: "80 lines in a frame all show", before: 0, arriving: 80, shown: numbered(1, 80), skipped: 0 },
    { name: "the 81st line in a frame pushes out the first", before: 0, arriving: 81, shown: numbered(2, 81), skipped: 1 },
    { name: "a flood shows its last 80", before: 0, arriving: 5000, shown: numbered(4921, 5000), skipped: 4920 },
    { name: "a flood replaces what was shown", before: 30, arriving: 100, shown: numbered(21, 100), skipped: 20 },
    { name: "earlier lines make room for fewer", before: 30, arriving: 60, shown: [...numbered(11, 30).map((t) => `old ${t}`), ...numbered(1, 60)], skipped: 0 },
  ])("$name", ({ before, arriving, shown, skipped }) => {
    for (let i = 1; i <= before; i++) log.appendLog(`old line ${i}`);
    vi.advanceTimersToNextFrame();
    for (let i = 1; i <= arriving; i++) log.appendLog(`line ${i}`, "con");
    vi.advanceTimersToNextFrame();
    const list = document.getElementById("log") as HTMLElement;
    if (skipped === 0) {
      expect(listed()).toEqual(shown);
    } else {
      expect(listed()).toEqual([skippedLine(skipped), ...shown]);
      expect(list.firstElementChild?.className).toBe("err");
      expect(list.lastElementChild?.className).toBe("con");
    }
  });

  it("the skipped line carries the time of the last line it stands for, and goes with the lines after it", () => {
    for (let i = 1; i <= 100; i++) log.appendLog(`line ${i}`, "", new Date(2025, 0, 1, 9, 0, 0, i));
    vi.advanceTimersToNextFrame();
    const first = document.getElementById("log")?.firstElementChild as HTMLElement;
    expect(first.dataset["time"]).toBe("09:00:00.020");
    expect(log.storedLogLines()[0]).toEqual({ text: skippedLine(20), kind: "err", time: "09:00:00.020" });

    log.appendLog("line 101");
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual(numbered(22, 101));
  });

  it("a flood while paused only counts; lines from before the pause still show", () => {
    log.appendLog("before");
    log.toggleLogPause();
    for (let i = 1; i <= 3000; i++) log.appendLog(`line ${i}`);
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual(["before"]);
    expect(document.getElementById("logSkipped")?.textContent).toBe("+3000");
    expect(document.getElementById("logSkipped")?.hidden).toBe(false);
    log.toggleLogPause();
    log.appendLog("after");
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual(["before", "after"]);
  });

  it("clearing drops the lines waiting for the frame too", () => {
    for (let i = 1; i <= 200; i++) log.appendLog(`line ${i}`);
    log.clearLog();
    vi.advanceTimersToNextFrame();
    expect(listed()).toEqual([]);
  });

  it("what reads the lines sees those waiting for the frame", () => {
    for (let i = 1; i <= 90; i++) log.appendLog(`line ${i}`);
    expect(log.storedLogLines().map((l) => l.text)).toEqual([skippedLine(10), ...numbered(11, 90)]);
    expect(listed()).toHaveLength(81);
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
    // The device's unasked error is shown as an error.
    expect(Array.from(el("log").children, (c) => c.className)).toEqual(["", "con", "err", ""]);
  });
});

describe("arrival times", () => {
  const times = (): string[] => Array.from(el("log").children, (c) => (c as HTMLElement).dataset["time"] ?? "");

  it("every line keeps its arrival time from the start; the toggle only shows it, and is remembered", () => {
    log.appendLog("first", "", new Date(2025, 0, 1, 9, 5, 3, 7));
    log.appendLog("second", "err", new Date(2025, 0, 1, 21, 0, 0, 450));
    expect(times()).toEqual(["09:05:03.007", "21:00:00.450"]);
    expect(el("log").classList.contains("times")).toBe(false);
    expect(el("logTime").getAttribute("aria-pressed")).toBe("false");
    expect(log.logTimesShown()).toBe(false);

    el("logTime").click();
    expect(el("log").classList.contains("times")).toBe(true);
    expect(el("logTime").getAttribute("aria-pressed")).toBe("true");
    expect(el("logTime").classList.contains("on")).toBe(true);
    expect(times()).toEqual(["09:05:03.007", "21:00:00.450"]);
    expect(lines()).toEqual(["first", "second"]); // the text stays what arrived
    expect(localStorage.getItem("vl.logTime")).toBe("1");

    el("logTime").click();
    expect(el("log").classList.contains("times")).toBe(false);
    expect(localStorage.getItem("vl.logTime")).toBe("0");
  });

  it("a line that arrives without a given time gets the current one", () => {
    vi.useFakeTimers({ now: new Date(2025, 5, 6, 7, 8, 9, 10) });
    try {
      log.appendLog("now");
    } finally {
      vi.useRealTimers();
    }
    expect(times()).toEqual(["07:08:09.010"]);
  });
});

describe("filter", () => {
  const shown = (): string[] =>
    Array.from(el("log").children)
      .filter((c) => !(c as HTMLElement).hidden)
      .map((c) => c.textContent ?? "");
  const type = (text: string): void => {
    const field = el("logFilter") as HTMLInputElement;
    field.value = text;
    field.dispatchEvent(new Event("input"));
  };

  it("shows only the lines containing the text, ignoring case, also those arriving later", () => {
    for (const t of ["Learn done", "boot: ok", "learning again", "[app] LEARN : no answer"]) log.appendLog(t);
    type("LEARN");
    expect(shown()).toEqual(["Learn done", "learning again", "[app] LEARN : no answer"]);
    log.appendLog("mode F");
    log.appendLog("learn 2");
    expect(shown()).toEqual(["Learn done", "learning again", "[app] LEARN : no answer", "learn 2"]);
    expect(log.shownLogLines().map((l) => l.text)).toEqual(shown());
    expect(log.storedLogLines()).toHaveLength(6);

    type("");
    expect(shown()).toEqual(lines());
  });

  it("hides and never drops: the limit counts hidden lines, the pause count every skipped one", () => {
    type("keep");
    for (let i = 1; i <= 85; i++) {
      log.appendLog(i % 10 === 0 ? `keep ${i}` : `line ${i}`);
      log.flushLog();
    }
    expect(lines()).toHaveLength(80);
    expect(lines()[0]).toBe("line 6");
    expect(shown()).toEqual(["keep 10", "keep 20", "keep 30", "keep 40", "keep 50", "keep 60", "keep 70", "keep 80"]);

    log.toggleLogPause();
    for (const t of ["keep a", "other"]) log.appendLog(t);
    expect(el("logSkipped").textContent).toBe("+2");
    expect(lines()).toHaveLength(80);
  });

  it("is remembered, and a remembered filter is in the field and applies at start", async () => {
    type("abc");
    expect(localStorage.getItem("vl.logFilter")).toBe("abc");

    await restart();
    expect((el("logFilter") as HTMLInputElement).value).toBe("abc");
    log.appendLog("xyz");
    log.appendLog("ABCD");
    expect(shown()).toEqual(["ABCD"]);
  });

  it("a remembered time toggle applies at start; unusable storage remembers nothing and breaks nothing", async () => {
    localStorage.setItem("vl.logTime", "1");
    localStorage.setItem("vl.logFilter", "x".repeat(500));
    await restart();
    expect(el("log").classList.contains("times")).toBe(true);
    expect((el("logFilter") as HTMLInputElement).value).toHaveLength(log.FILTER_MAX);

    // As a browser that refuses storage to this page: every access throws.
    const denied = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    try {
      await restart();
      expect(el("log").classList.contains("times")).toBe(false);
      expect((el("logFilter") as HTMLInputElement).value).toBe("");
      type("abc");
      el("logTime").click();
      expect(el("log").classList.contains("times")).toBe(true);
    } finally {
      denied.mockRestore();
    }
  });

  it("the field's hint follows the language", async () => {
    const { useDictionary } = await import("./texts");
    const { de } = await import("./dictionaries/de");
    useDictionary(de);
    try {
      log.renderLogControls();
      expect((el("logFilter") as HTMLInputElement).placeholder).toBe("Filtern");
    } finally {
      const { en } = await import("./dictionaries/en");
      useDictionary(en);
    }
  });
});

describe("logSource", () => {
  it("names the last attached session's link and firmware, also after it is gone", () => {
    expect(log.logSource()).toEqual({ link: "", fw: "" });
    const usb = new FakeLink("usb", "/dev/ttyUSB0");
    log.attachLog(new DeviceSession(usb));
    expect(log.logSource()).toEqual({ link: "USB /dev/ttyUSB0", fw: "" });
    usb.onLine('#I {"fw":"7g.4","params":[]}');
    expect(log.logSource()).toEqual({ link: "USB /dev/ttyUSB0", fw: "7g.4" });
    const wifi = new FakeLink("wifi", "velmora.local");
    log.attachLog(new DeviceSession(wifi));
    wifi.onLine('#I {"fw":7,"params":[]}'); // not text: not shown
    log.attachLog(null);
    expect(log.logSource()).toEqual({ link: "WiFi velmora.local", fw: "" });
  });
});
