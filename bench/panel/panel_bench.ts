// Runs inside Chromium on the page's markup and style: times renderStatus with seven knobs and
// one spectrum draw on a 1024 x 280 canvas with 2 x 128 bins. Batches of calls are timed as a
// whole (the browser's clock is coarse) and the per-call median over the batches is reported.
import { connection } from "../../page/src/connection";
import { buildKnobs, initPanel, renderStatus, spectrumView } from "../../page/src/panel";
import type { DeviceSession } from "../../page/src/session";
import { applyTexts } from "../../page/src/texts";

const params = [
  { id: "off", name: "Threshold", min: -20, max: 10, step: 0.5, def: 0, pot: true },
  { id: "floor", name: "Floor", min: -40, max: 0, step: 1, def: -20, pot: true },
  { id: "bw", name: "Band", min: 0, max: 95, step: 1, def: 50, pot: true },
  { id: "hfRel", name: "Treble", min: 0, max: 12, step: 0.5, def: 0 },
  { id: "hfPres", name: "Presence", min: 0, max: 12, step: 0.5, def: 0 },
  { id: "vol", name: "Out gain", min: 0, max: 24, step: 1, def: 6 },
  { id: "reso", name: "Reso", min: 0, max: 10, step: 1, def: 3 },
];
const status: Record<string, unknown> = {
  mode: "F", bwOpen: false, bwLo: 150, bwHi: 2327, learn: "", prof: true, load: 23.4, lim: "-",
  ctrl: "MIX", takeover: "SOFT", wifi: true, spec: true, pickup: [], up: 12, ota: "",
  off: 0, floor: -20, bw: 50, hfRel: 0, hfPres: 0, vol: 6, reso: 3,
};
const bins = (base: number, k: number): number => Math.min(100, Math.max(20, base + ((k * 37) % 23)));
const frame = new Uint8Array(256).map((_, k) => (k < 128 ? bins(55, k) : bins(70, k)));
const session = {
  link: { kind: "usb", label: "/dev/ttyUSB0" },
  info: { fw: "7g.4", fs: 48000, fft: 256, binHz: 46.875, params },
  status,
  specIn: frame.subarray(0, 128),
  specOut: frame.subarray(128),
  profile: new Uint8Array(128).fill(62),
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
  initPanel();
  (connection as { current: unknown }).current = session as unknown as DeviceSession;
  buildKnobs(params);
  const view = spectrumView();
  if (view === null) throw new Error("no spectrum view");
  const cv = view.cv;
  cv.style.width = "1024px";
  cv.style.height = "280px";
  await new Promise((r) => requestAnimationFrame(() => r(null)));

  // Each call sees a changed status, as a real stream of patches would bring.
  const renderOnly = await time((i) => {
    status["up"] = i;
    status["load"] = 20 + (i % 10);
    renderStatus();
  });
  const renderLayout = await time((i) => {
    status["up"] = i;
    status["load"] = 20 + (i % 10);
    renderStatus();
    void document.body.offsetHeight; // style and layout now, as the next frame would
  });
  const record = { inp: session.specIn, out: session.specOut, profile: session.profile, binHz: 46.875, off: 0, bwOpen: false, bwLo: 150, bwHi: 2327 };
  view.data = record;
  const drawOnly = await time(() => view.draw());
  const ctx = cv.getContext("2d");
  const drawRaster = await time(() => {
    view.draw();
    ctx?.getImageData(0, 0, 1, 1); // forces the drawing to be rasterised now
  });
  return { renderOnly, renderLayout, drawOnly, drawRaster, width: cv.width, height: cv.height, knobs: document.querySelectorAll("#knobs .knob").length };
}

Object.assign(window, { panelBench: run });
