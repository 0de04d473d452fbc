// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";
import { FakeLink } from "./testing/fake-link";

const saved = vi.hoisted(() => [] as Array<{ name: string; data: Blob }>);
vi.mock("./download", () => ({
  saveAndLog: (name: string, data: Blob) => {
    saved.push({ name, data });
    return Promise.resolve({ ok: true, name });
  },
}));

type LogModule = typeof import("./log");
type ExportModule = typeof import("./log-export");
let log: LogModule;
let exporter: ExportModule;

/** An element of the page as the next display frame shows it. */
const el = (id: string): HTMLElement => {
  log.flushLog();
  const found = document.getElementById(id);
  if (!found) throw new Error(`no #${id}`);
  return found;
};
const lines = (): string[] => Array.from(el("log").children, (c) => c.textContent ?? "");

function useClipboard(writeText: (text: string) => Promise<void>): void {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
}

beforeEach(async () => {
  localStorage.clear();
  saved.length = 0;
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.resetModules();
  log = await import("./log");
  exporter = await import("./log-export");
  (await import("./texts")).applyTexts();
  log.initLog();
  exporter.initLogExport();
  log.appendLog("learn done", "", new Date(2025, 3, 5, 10, 0, 0, 1));
  log.appendLog("boot: ok", "con", new Date(2025, 3, 5, 10, 0, 0, 502));
  log.appendLog("[app] MODE N: busy", "err", new Date(2025, 3, 5, 10, 0, 1, 250));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("copyLog", () => {
  it("copies the shown lines as shown: filtered, with the error mark, times only when on", async () => {
    const copies: string[] = [];
    useClipboard((text) => {
      copies.push(text);
      return Promise.resolve();
    });
    expect(await exporter.copyLog()).toBe(true);
    log.setLogTimes(true);
    log.setLogFilter(": B");
    expect(await exporter.copyLog()).toBe(true);
    expect(copies).toEqual([
      "learn done\nboot: ok\n✖ [app] MODE N: busy",
      "10:00:01.250 ✖ [app] MODE N: busy",
    ]);
  });

  it("says Copied on the button for a moment, in the current language", async () => {
    vi.useFakeTimers();
    useClipboard(() => Promise.resolve());
    await exporter.copyLog();
    expect(el("logCopyTxt").textContent).toBe("Copied");
    expect(el("logCopy").getAttribute("aria-label")).toBe("Copied: Copy the shown lines to the clipboard");
    vi.advanceTimersByTime(exporter.COPIED_MS);
    expect(el("logCopyTxt").textContent).toBe("Copy");
    expect(el("logCopy").getAttribute("aria-label")).toBe("Copy the shown lines to the clipboard");
  });

  it("a refused clipboard is reported in the log as an error of the page, nothing else changes", async () => {
    useClipboard(() => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")));
    expect(await exporter.copyLog()).toBe(false);
    expect(lines().at(-1)).toBe("[app] Could not copy to the clipboard: Write permission denied.");
    expect(el("log").lastElementChild?.className).toBe("err");
    expect(el("logCopyTxt").textContent).toBe("Copy");
  });

  it("without the clipboard API (an insecure page) it copies by the copy command, or says it could not", async () => {
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    const offered: string[] = [];
    const exec = vi.fn((command: string) => {
      offered.push(`${command}: ${document.querySelector("textarea")?.value ?? "no text area"}`);
      return true;
    });
    Object.defineProperty(document, "execCommand", { configurable: true, value: exec });
    expect(await exporter.copyLog()).toBe(true);
    expect(offered).toEqual(["copy: learn done\nboot: ok\n✖ [app] MODE N: busy"]);
    expect(document.querySelector("textarea")).toBeNull(); // the helper area is gone again

    exec.mockReturnValue(false);
    expect(await exporter.copyLog()).toBe(false);
    expect(lines().at(-1)).toBe(
      "[app] Could not copy to the clipboard: the browser refused the copy command",
    );
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("with no line shown there is nothing to copy and the clipboard is left alone", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    useClipboard(writeText);
    log.setLogFilter("no such text");
    expect(await exporter.copyLog()).toBe(false);
    log.clearLog();
    log.setLogFilter("");
    expect(await exporter.copyLog()).toBe(false);
    expect(writeText).not.toHaveBeenCalled();
  });
});

describe("saveLog", () => {
  it("saves every stored line with its time and mark under a header, whatever the filter and the toggle", async () => {
    const link = new FakeLink("usb", "/dev/ttyUSB0");
    const { DeviceSession } = await import("./session");
    log.attachLog(new DeviceSession(link));
    link.onLine('#I {"fw":"7g.4","params":[]}');
    log.setLogFilter("boot");
    el("logSave").click();
    await exporter.saveLog(new Date(2025, 3, 5, 10, 0, 2, 3));
    expect(saved).toHaveLength(2);
    const last = saved[1];
    expect(last?.name).toBe("velmora-log-2025-04-05.txt");
    expect(last?.data.type).toBe("text/plain;charset=utf-8");
    expect(await last?.data.text()).toBe(
      [
        "Velmora device messages, saved 2025-04-05 10:00:02.003; firmware 7g.4; connection USB /dev/ttyUSB0",
        "10:00:00.001 learn done",
        "10:00:00.502 boot: ok",
        "10:00:01.250 ✖ [app] MODE N: busy",
        "",
      ].join("\n"),
    );
    expect(saved[0]?.name).toMatch(/^velmora-log-\d{4}-\d{2}-\d{2}\.txt$/);
  });

  it("device text is shown as it arrived, and copied and saved with its control characters escaped", async () => {
    const copies: string[] = [];
    useClipboard((text) => {
      copies.push(text);
      return Promise.resolve();
    });
    const link = new FakeLink("usb", "/dev/ttyUSB0");
    const { DeviceSession } = await import("./session");
    log.attachLog(new DeviceSession(link));
    link.onLine('#I {"fw":"7g\\u001b]0;pwned\\u0007","params":[]}');
    log.clearLog();
    link.onLine("\u001b[2Jboot \u202eko :\u0000");
    expect(lines()).toEqual(["\u001b[2Jboot \u202eko :\u0000"]);
    await exporter.copyLog();
    await exporter.saveLog(new Date(2025, 3, 5, 10, 0, 2, 3));
    expect(copies).toEqual(["\\x1b[2Jboot \\u202eko :\\x00"]);
    const rows = ((await saved[0]?.data.text()) ?? "").split("\n");
    expect(rows[0]).toMatch(/; firmware 7g\\x1b\]0;pwned\\x07; connection USB/);
    expect(rows[1]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} \\x1b\[2Jboot \\u202eko :\\x00$/);
  });

  it("before any connection the header says so with dashes, in the current language", async () => {
    const { useDictionary } = await import("./texts");
    const { it: italian } = await import("./dictionaries/it");
    useDictionary(italian);
    await exporter.saveLog(new Date(2025, 0, 2, 3, 4, 5, 6));
    const text = (await saved[0]?.data.text()) ?? "";
    expect(text.split("\n")[0]).toBe(
      "Messaggi del dispositivo Velmora, salvati il 2025-01-02 03:04:05.006; firmware –; connessione –",
    );
  });
});
