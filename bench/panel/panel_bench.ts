// Runs inside Chromium on the page's markup and style: times the panel's rendering of a status
// with seven knobs, whole ("#S") and as the usual patch ("#E" of uptime and load), one spectrum
// draw on a 1024 x 280 canvas with 2 x 128 bins, and one spectrum frame with every tool on. Batches of calls are timed as a whole
// (the browser's clock is coarse) and the per-call median over the batches is reported. A status
// is timed as taken and drawn at once, as its display frame draws it. The log is timed taking a
// flood: 1000 lines within one display frame and shown, against the same lines each shown alone.
import deviceInfo from "../../tests/fixtures/device-info.json";
import type { DeviceInfo, DeviceStatus, SessionEvents } from "../../page/src/device";
import { Emitter } from "../../page/src/emitter";
import { appendLog, flushLog } from "../../page/src/log";
import { createPanel, type PanelSession } from "../../page/src/panel/index";
import { applyTexts } from "../../page/src/texts";

const info = deviceInfo as DeviceInfo;
const status = {
  mode: "F", bwOpen: false, bwLo: 150, bwHi: 2327, learn: "", prof: true, load: 23.4, lim: "-",
  ctrl: "MIX", takeover: "SOFT", wifi: true, spec: true, pickup: [], up: 12, ota: "",
  off: 0, floor: -20, bw: 50, hfRel: 0, hfPres: 0, vol: 6, reso: 3,
} as DeviceStatus;
const bins = (base: number, k: number): number =>
  Math.min(100, Math.max(20, base + ((k * 37) % 23)));
const frame = new Uint8Array(256).map((_, k) => (k < 128 ? bins(55, k) : bins(70, k)));
const events = new Emitter<SessionEvents>();
const profile = new Uint8Array(128).fill(62);
const session: PanelSession = {
  link: { kind: "usb", label: "/dev/ttyUSB0" },
  on: (event, listener) => events.on(event, listener),
  request: () => Promise.resolve(""),
  set: () => Promise.resolve(""),
};

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? (s[m] ?? 0) : ((s[m - 1] ?? 0) + (s[m] ?? 0)) / 2;
}

/** Median per-call time (ms) of `fn` over `batches` batches of `size` calls. */
async function time(fn: (i: number) => void, batches = 40, size = 50): Promise<number> {
  for (let i = 0; i < size * 4; i += 1) fn(i); // warm-up
  const per: number[] = [];
  for (let b = 0; b < batches; b += 1) {
    const t0 = performance.now();
    for (let i = 0; i < size; i += 1) fn(b * size + i);
    per.push((performance.now() - t0) / size);
    // Let the page breathe (pending frames, collections) between batches.
    await new Promise((r) => setTimeout(r, 0));
  }
  return median(per);
}

async function run(): Promise<Record<string, number>> {
  applyTexts();
  const panel = createPanel();
  panel.attach(session);
  events.emit("info", info);
  const view = panel.spectrum;
  if (view === null) throw new Error("no spectrum view");
  const cv = view.cv;
  cv.style.width = "1024px";
  cv.style.height = "280px";
  await new Promise((r) => requestAnimationFrame(() => r(null)));

  // Each call sees a changed status, as a real stream of records would bring.
  const patched = new Set(["up", "load"]);
  const change = (i: number): void => {
    status["up"] = i;
    status["load"] = 20 + (i % 10);
  };
  // Each status drawn at once, as its display frame would draw it.
  const renderOnly = await time((i) => {
    change(i);
    events.emit("status", { status, changed: null });
    panel.renderStale();
  });
  const renderLayout = await time((i) => {
    change(i);
    events.emit("status", { status, changed: null });
    panel.renderStale();
    void document.body.offsetHeight; // style and layout now, as the next frame would
  });
  const patchOnly = await time((i) => {
    change(i);
    events.emit("status", { status, changed: patched });
    panel.renderStale();
  });
  const patchLayout = await time((i) => {
    change(i);
    events.emit("status", { status, changed: patched });
    panel.renderStale();
    void document.body.offsetHeight;
  });
  // A device flooding the log: 1000 lines of 200 bytes arrive between two display frames.
  const floodLine = (k: number): string => `flood ${k} `.padEnd(200, "x");
  const logFrame = await time(
    (i) => {
      for (let k = 0; k < 1000; k += 1) appendLog(floodLine(i * 1000 + k));
      flushLog();
      void document.body.offsetHeight;
    },
    10,
    1,
  );
  // The same lines each shown alone: a look at the scroll position and a layout per line.
  const logEach = await time(
    (i) => {
      for (let k = 0; k < 1000; k += 1) {
        appendLog(floodLine(i * 1000 + k));
        flushLog();
      }
      void document.body.offsetHeight;
    },
    5,
    1,
  );
  const logLines = document.querySelectorAll("#log > div").length;
  view.data = {
    inp: frame.subarray(0, 128),
    out: frame.subarray(128),
    profile,
    binHz: 46.875,
    off: 0,
    bwOpen: false,
    bwLo: 150,
    bwHi: 2327,
  };
  const drawOnly = await time(() => view.draw());
  const ctx = cv.getContext("2d");
  const drawRaster = await time(() => {
    view.draw();
    ctx?.getImageData(0, 0, 1, 1); // forces the drawing to be rasterised now
  });

  // Everything on, through the tool row: peaks held, 16 frames averaged, the waterfall, and the
  // cursor with its readout. Each call takes a new frame (one waterfall row, the averages and
  // peaks moved on) and draws it, as at 60 frames a second; the readout takes the new levels as
  // the page does, at most four times a second, between batches.
  document.getElementById("s_peak")?.click();
  document.getElementById("s_water")?.click();
  const avg = document.getElementById("s_avg") as HTMLSelectElement | null;
  if (avg === null) throw new Error("no averaging select");
  avg.value = "16";
  avg.dispatchEvent(new Event("change"));
  view.cursor = 40;
  const frames = Array.from({ length: 16 }, (_, f) =>
    new Uint8Array(256).map((_, k) => (k < 128 ? bins(55 + (f % 5), k + f) : bins(70 + (f % 7), k + 3 * f))),
  );
  const base = view.data;
  if (base === null) throw new Error("no record to draw");
  const next = (i: number): void => {
    const f = frames[i % frames.length] ?? frame;
    view.take({ ...base, inp: f.subarray(0, 128), out: f.subarray(128) });
  };
  const allTake = await time(next);
  const allRaster = await time((i) => {
    next(i);
    view.draw();
    ctx?.getImageData(0, 0, 1, 1);
  });
  const allLayout = await time((i) => {
    next(i);
    view.draw();
    ctx?.getImageData(0, 0, 1, 1);
    void document.body.offsetHeight; // the readout's new text laid out, when it has one
  });
  const readout = document.getElementById("s_read")?.textContent ?? "";
  if (readout === "") throw new Error("the cursor's readout stayed empty");
  return {
    renderOnly,
    renderLayout,
    patchOnly,
    patchLayout,
    drawOnly,
    drawRaster,
    allTake,
    allRaster,
    allLayout,
    logFrame,
    logEach,
    logLines,
    width: cv.width,
    height: cv.height,
    knobs: document.querySelectorAll("#knobs .knob").length,
  };
}

Object.assign(window, { panelBench: run });
