// The live spectrum on the panel's canvas: input, output, the noise threshold and the band over
// 0 to 6 kHz. A new record only raises a flag; the view draws at most once per display frame, and
// at once when its element changes size. The size comes from the resize observer, never measured
// per draw; the grid and its labels are drawn once per size into a layer of their own, so a frame
// draws only the band and the curves on top of it. The backing store follows the pixel ratio.

/** What the view draws; levels are bytes standing for minus that many dB. */
export interface SpectrumRecord {
  inp: Uint8Array | readonly number[] | null;
  out: Uint8Array | readonly number[] | null;
  profile: Uint8Array | readonly number[] | null;
  binHz: number;
  off: number;
  bwOpen: boolean;
  bwLo: number;
  bwHi: number;
}

type Levels = NonNullable<SpectrumRecord["inp"]>;

/** Highest frequency on the plot (Hz) and the level range, top to bottom (minus dB). */
export const TOP_HZ = 6000;
export const TOP_LEVEL = 20;
export const BOTTOM_LEVEL = 100;
/** Curves are limited to this level at the top, above the plot, so loud bins run out of it. */
const CURVE_CEILING = 15;

const FONT = "ui-monospace, Menlo, Consolas, monospace";
const LABEL = "#8B9097";
const GRID = "#23272C";
const BAND = "rgba(240,162,56,0.08)";
const BAND_EDGE = "rgba(240,162,56,0.45)";
const OUT_FILL = "rgba(240,162,56,0.22)";
const OUT_LINE = "#F0A238";
const IN_LINE = "#8B9097";
const THRESHOLD = "#56B8AE";

/** The plot's placement in backing pixels for a canvas of w × h at pixel ratio r. */
export function plotArea(w: number, h: number, r: number): { L: number; W: number; H: number } {
  const L = 34 * r;
  return { L, W: w - L, H: h - 16 * r };
}

/** Maps frequency (Hz) and level (minus dB) onto the plot. */
export function scales(
  L: number,
  W: number,
  H: number,
): { x: (f: number) => number; y: (v: number) => number } {
  return {
    x: (f) => L + (f / TOP_HZ) * W,
    y: (v) => ((v - TOP_LEVEL) / (BOTTOM_LEVEL - TOP_LEVEL)) * H,
  };
}

/** Where a level label sits: centred on its line but kept readable at the top and bottom. */
export const labelY = (y: number, H: number, r: number): number =>
  Math.min(Math.max(y, 6 * r), H - 4 * r);

export class SpectrumView {
  readonly cv: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D | null;
  data: SpectrumRecord | null = null;
  queued = false;
  /** Number of draws so far; lets tests and benchmarks see coalescing. */
  draws = 0;
  /** Number of times the grid layer was drawn. */
  layers = 0;

  /** The laid-out size in CSS pixels, fractions included, as last reported; null before. */
  private css: { width: number; height: number } | null = null;
  private ratio = 0;
  private layer: HTMLCanvasElement | null = null;
  private readonly observed: boolean;

  constructor(cv: HTMLCanvasElement) {
    this.cv = cv;
    this.ctx = cv.getContext("2d");
    this.observed = typeof ResizeObserver !== "undefined";
    if (this.observed) {
      new ResizeObserver((entries) => {
        const box = entries[entries.length - 1]?.contentRect;
        if (box) this.resized(box.width, box.height);
      }).observe(cv);
    }
  }

  /** Keeps the record and asks for one draw in the next display frame. */
  set(record: SpectrumRecord): void {
    this.data = record;
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.draw();
    });
  }

  /** The element has a new laid-out size: draw at once, a frame late would flicker. */
  resized(width: number, height: number): void {
    this.css = { width, height };
    this.ratio = 0;
    this.draw();
  }

  /** Draws the stored record now over the grid layer. */
  draw(): void {
    const { cv, ctx } = this;
    // Without an observer (a test document) the size is measured here.
    if (!this.observed) {
      const { width, height } = cv.getBoundingClientRect();
      this.css = { width, height };
    }
    const css = this.css;
    if (ctx === null || css === null || css.width === 0) return;
    const r = window.devicePixelRatio || 1;
    if (r !== this.ratio) this.fit(css.width, css.height, r);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.draws += 1;
    ctx.clearRect(0, 0, cv.width, cv.height);
    if (this.layer !== null) ctx.drawImage(this.layer, 0, 0);

    const d = this.data;
    if (d === null) return;
    const { L, W, H } = plotArea(cv.width, cv.height, r);
    const { x, y } = scales(L, W, H);
    ctx.lineWidth = r;

    ctx.fillStyle = BAND;
    if (d.bwOpen) {
      ctx.fillRect(L, 0, W, H);
    } else {
      const a = x(d.bwLo);
      const b = x(d.bwHi);
      ctx.fillRect(a, 0, b - a, H);
      ctx.strokeStyle = BAND_EDGE;
      vline(ctx, a, 0, H);
      vline(ctx, b, 0, H);
    }

    ctx.save();
    ctx.beginPath();
    ctx.rect(L, 0, W, H);
    ctx.clip();

    const path = (a: Levels, shift = 0): number => {
      ctx.beginPath();
      let last = L;
      for (let k = 0; k < a.length; k += 1) {
        const c = Math.min(Math.max((a[k] ?? 0) - shift, CURVE_CEILING), BOTTOM_LEVEL);
        last = x(k * d.binHz);
        if (k === 0) ctx.moveTo(last, y(c));
        else ctx.lineTo(last, y(c));
      }
      return last;
    };

    if (d.out !== null && d.out.length > 0) {
      const end = path(d.out);
      ctx.lineTo(end, H);
      ctx.lineTo(L, H);
      ctx.closePath();
      ctx.fillStyle = OUT_FILL;
      ctx.fill();
      path(d.out);
      ctx.strokeStyle = OUT_LINE;
      ctx.lineWidth = 2 * r;
      ctx.stroke();
    }
    if (d.inp !== null && d.inp.length > 0) {
      path(d.inp);
      ctx.strokeStyle = IN_LINE;
      ctx.lineWidth = 1.3 * r;
      ctx.stroke();
    }
    const p = d.profile;
    if (p !== null && p.length > 0 && p[0] !== 255) {
      path(p, d.off);
      ctx.strokeStyle = THRESHOLD;
      ctx.lineWidth = 1.6 * r;
      ctx.setLineDash([6 * r, 5 * r]);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    ctx.restore();
  }

  /** Sizes the backing store for `width` × `height` CSS pixels at ratio `r` and redraws the grid
   * layer. Assigning a canvas size clears it even when unchanged: only on a change. */
  private fit(width: number, height: number, r: number): void {
    const { cv } = this;
    // Rounded from the fractional size: a backing store one pixel off the display's grid is
    // stretched and blurs every line.
    const w = Math.round(width * r);
    const h = Math.round(height * r);
    if (cv.width !== w) cv.width = w;
    if (cv.height !== h) cv.height = h;
    this.ratio = r;
    this.layer = w > 0 && h > 0 ? gridLayer(w, h, r) : null;
    if (this.layer) this.layers += 1;
  }
}

/** The grid lines and their labels for a backing store of w × h at ratio r, on a canvas of their
 * own, drawn once per size. */
function gridLayer(w: number, h: number, r: number): HTMLCanvasElement | null {
  const layer = document.createElement("canvas");
  layer.width = w;
  layer.height = h;
  const ctx = layer.getContext("2d");
  if (ctx === null) return null;
  const { L, H } = plotArea(w, h, r);
  const { x, y } = scales(L, w - L, H);
  ctx.font = `${10 * r}px ${FONT}`;
  ctx.fillStyle = LABEL;
  ctx.strokeStyle = GRID;
  ctx.lineWidth = r;

  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  for (let v = TOP_LEVEL; v <= BOTTOM_LEVEL; v += 20) {
    hline(ctx, L, w, y(v));
    ctx.fillText(`-${v}`, L - 4 * r, labelY(y(v), H, r));
  }
  ctx.textBaseline = "hanging";
  for (let k = 1; k <= 6; k += 1) {
    const at = x(k * 1000);
    vline(ctx, at, 0, H);
    ctx.textAlign = k === 6 ? "right" : "center";
    ctx.fillText(`${k}k`, at, H + 3 * r);
  }
  return layer;
}

function hline(ctx: CanvasRenderingContext2D, x0: number, x1: number, y: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y);
  ctx.lineTo(x1, y);
  ctx.stroke();
}

function vline(ctx: CanvasRenderingContext2D, x: number, y0: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x, y0);
  ctx.lineTo(x, y1);
  ctx.stroke();
}
