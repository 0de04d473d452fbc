// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadDone } from "./download";

type DownloadModule = typeof import("./download");

// The shell's side as the page sees it: subscriptions, and each download the window was handed.
let report: ((done: DownloadDone) => void) | null;
let clicked: string[];
let mod: DownloadModule;
let log: typeof import("./log");

beforeEach(async () => {
  vi.resetModules();
  report = null;
  clicked = [];
  document.body.innerHTML = '<div id="log"></div>';
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push(this.download);
  });
  mod = await import("./download");
  log = await import("./log");
});

afterEach(() => {
  delete (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__;
  vi.restoreAllMocks();
});

function desktop(): void {
  (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__ = {
    invoke: () => Promise.reject(new Error("no commands here")),
    listen: (event: string, handler: (payload: unknown) => void) => {
      if (event === "download-done") report = handler;
      return Promise.resolve(() => undefined);
    },
    channel: () => 0,
  };
}

/** The log's lines as the next display frame shows them. */
const logLines = (): string[] => {
  log.flushLog();
  return Array.from(document.getElementById("log")?.children ?? [], (c) => c.textContent ?? "");
};

describe("saving a file", () => {
  it("in a browser hands the file to the browser and logs nothing", async () => {
    // The browser files it under the suggested name: that is the name the page can tell.
    await expect(mod.saveAndLog("a.json", new Blob(["{}"]))).resolves.toEqual({ ok: true, name: "a.json" });
    expect(clicked).toEqual(["a.json"]);
    expect(logLines()).toEqual([]);
  });

  it("in the desktop settles equal names oldest first and logs where each went", async () => {
    desktop();
    const first = mod.saveAndLog("a.json", new Blob(["1"]));
    const second = mod.saveFile("a.json", new Blob(["2"]));
    const third = mod.saveAndLog("a.json", new Blob(["3"]));
    await vi.waitFor(() => expect(clicked).toEqual(["a.json", "a.json", "a.json"]));
    report?.({ name: "other.json", path: "/d/other.json" });
    report?.({ name: "a.json", path: "/d/a.json" });
    report?.({ name: "a.json", path: "/d/a (1).json" });
    report?.({ name: "a.json", path: "/d/a (2).json" });
    await expect(first).resolves.toEqual({ ok: true, name: "a.json" });
    await expect(second).resolves.toBe("/d/a (1).json");
    // The name the shell wrote, not the one suggested.
    await expect(third).resolves.toEqual({ ok: true, name: "a (2).json" });
    expect(logLines()).toEqual(["Saved to /d/a.json", "Saved to /d/a (2).json"]);
  });

  it("in the desktop reports the shell's reason when it could not save", async () => {
    desktop();
    const saved = mod.saveAndLog("log.txt", new Blob(["x"]));
    await vi.waitFor(() => expect(clicked).toEqual(["log.txt"]));
    report?.({ name: "log.txt", error: "create the file: Permission denied" });
    await expect(saved).resolves.toEqual({
      ok: false,
      text: "Could not save log.txt: create the file: Permission denied",
    });
    expect(logLines()).toEqual(["Could not save log.txt: create the file: Permission denied"]);
  });

  it("in the desktop tells a save the window never reports as failed, and keeps the next one", async () => {
    desktop();
    vi.useFakeTimers();
    try {
      const lost = mod.saveAndLog("a.json", new Blob(["1"]));
      await vi.waitFor(() => expect(clicked).toEqual(["a.json"]));
      await vi.advanceTimersByTimeAsync(mod.REPORT_WAIT_MS);
      await expect(lost).resolves.toMatchObject({ ok: false });
      const next = mod.saveFile("a.json", new Blob(["2"]));
      await vi.waitFor(() => expect(clicked).toHaveLength(2));
      report?.({ name: "a.json", path: "/d/a.json" });
      await expect(next).resolves.toBe("/d/a.json");
    } finally {
      vi.useRealTimers();
    }
    expect(logLines()).toEqual(["Could not save a.json: the window did not say where the file went"]);
  });
});

describe("the name a save was written under", () => {
  it.each([
    { path: "/home/u/Downloads/velmora-presets (1).json", name: "velmora-presets (1).json" },
    { path: "/home/u/Downloads/velmora-log-2025-05-06.txt", name: "velmora-log-2025-05-06.txt" },
    { path: "/d/with space/x (12).png", name: "x (12).png" },
    { path: "plain.json", name: "plain.json" },
    // Nothing after the last slash: the suggested name rather than an empty one.
    { path: "/d/", name: "suggested.json" },
  ])("$path is $name", ({ path, name }) => {
    expect(mod.savedName(path, "suggested.json")).toBe(name);
  });
});
