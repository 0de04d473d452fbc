// Spectrum frames through DeviceSession.handle: lines per second and bytes allocated per frame.
// Run by run.sh (bundled with esbuild, node --expose-gc).
import { PerformanceObserver, performance } from "node:perf_hooks";
import { DeviceSession } from "../../page/src/session";
import type { Link } from "../../page/src/links/link";

const BINS = 128;
const VARIANTS = 64;

const link: Link = {
  kind: "wifi",
  label: "bench",
  closing: false,
  onLine: () => {},
  onClose: () => {},
  send: () => {},
  close: async () => {},
};

// Frames shaped like the device's: 2 x 128 one-byte levels, a noise floor with a little jitter.
const lines: string[] = [];
for (let v = 0; v < VARIANTS; v++) {
  let hex = "#P ";
  for (let i = 0; i < 2 * BINS; i++) {
    const level = (70 + ((i * 7 + v * 13) % 23)) & 0xff;
    hex += level.toString(16).padStart(2, "0");
  }
  lines.push(hex);
}

const session = new DeviceSession(link);
let sink = 0;
session.on("spectrum", ({ input, output }) => {
  sink += (input[0] ?? 0) + (output[BINS - 1] ?? 0);
});

function run(frames: number): void {
  for (let i = 0; i < frames; i++) session.handle(lines[i & (VARIANTS - 1)] as string);
}

const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error("run with node --expose-gc");

// Throughput: median of several rounds after a warm-up.
run(50_000);
const rounds: number[] = [];
const FRAMES = 200_000;
for (let r = 0; r < 7; r++) {
  const t0 = process.hrtime.bigint();
  run(FRAMES);
  const ns = Number(process.hrtime.bigint() - t0);
  rounds.push((FRAMES * 1e9) / ns);
}
rounds.sort((a, b) => a - b);
const median = rounds[rounds.length >> 1] as number;

// Allocation: heap and array-buffer growth over frames with no collection in between (the young
// generation is enlarged by run.sh; a collection inside the window is detected and retried).
// Start times of the collections seen; entries arrive later than the collection itself.
const collections: number[] = [];
const observer = new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) collections.push(entry.startTime);
});
observer.observe({ entryTypes: ["gc"] });
const settle = () => new Promise((resolve) => setImmediate(resolve));

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Median growth per frame over several windows in which no collection ran, or null. */
async function allocationPerFrame(frames: number) {
  const heap: number[] = [];
  const buffers: number[] = [];
  for (let attempt = 0; attempt < 20 && heap.length < 5; attempt++) {
    gc?.();
    // Let background sweeping of the collected array buffers finish before the window opens.
    await pause(50);
    const from = performance.now();
    const before = process.memoryUsage();
    run(frames);
    const after = process.memoryUsage();
    const to = performance.now();
    await settle();
    await settle();
    if (!collections.some((t) => t >= from && t <= to)) {
      heap.push((after.heapUsed - before.heapUsed) / frames);
      buffers.push((after.arrayBuffers - before.arrayBuffers) / frames);
    }
  }
  if (heap.length === 0) return null;
  const mid = (xs: number[]) => xs.sort((x, y) => x - y)[xs.length >> 1] as number;
  return { heap: mid(heap), buffers: mid(buffers), windows: heap.length };
}

const ALLOC_FRAMES = 1000;
const alloc = await allocationPerFrame(ALLOC_FRAMES);
gc();
await settle();
const RETAIN_FRAMES = 100_000;
const base = process.memoryUsage().heapUsed;
run(RETAIN_FRAMES);
gc();
await settle();
const retained = process.memoryUsage().heapUsed - base;
observer.disconnect();

const fmt = (n: number, digits = 0) => n.toLocaleString("en-US", { maximumFractionDigits: digits });
console.log(`session: "#P" frames of 2 x ${BINS} bins (${lines[0]?.length} characters per line)`);
console.log(`  handled per second: ${fmt(median)} (median of ${rounds.length} rounds of ${fmt(FRAMES)}; ` +
  `min ${fmt(rounds[0] as number)}, max ${fmt(rounds.at(-1) as number)}); ${fmt(1e9 / median, 1)} ns per line`);
if (alloc) {
  console.log(`  allocated per frame: ${fmt(alloc.heap)} B on the JS heap + ${fmt(alloc.buffers)} B of ` +
    `array-buffer storage (median of ${alloc.windows} windows of ${fmt(ALLOC_FRAMES)} frames ` +
      `without a collection)`);
} else {
  console.log("  allocated per frame: not measured (a collection ran inside every window)");
}
console.log(`  heap kept after ${fmt(RETAIN_FRAMES)} more frames and a full collection: ${fmt(retained)} B ` +
  `(${fmt(retained / RETAIN_FRAMES, 2)} B per frame: only the latest frame is kept)`);
if (sink < 0) console.log(sink);
