// The live spectrum on the panel's canvas: input, output, the noise threshold and the band over
// 0 to 6 kHz, and on demand the held peaks, averaged curves, a waterfall and a cursor. A new record
// only raises a flag; the view draws at most once per display frame, and at once when its element
// changes size. The size comes from the resize observer, never measured per draw; the grid and its
// labels are drawn once per size into a layer of their own, and the waterfall keeps its rows in
// one too, so a frame draws only the band and the curves over them. The backing store follows the
// pixel ratio. A frozen view keeps its picture while records go on arriving; it shows the latest
// again when it thaws.
import { Emitter } from "../emitter";
import { levelColours } from "./colormap";
import {
  BOTTOM_LEVEL,
  CURVE_CEILING,
  plotArea,
  scales,
  type Levels,
  type SpectrumRecord,
} from "./geometry";
import { gridLayer, vline } from "./grid";
import {
  BAND,
  BAND_EDGE,
  CURSOR_LINE,
  IN_LINE,
  OUT_FILL,
  OUT_LINE,
  PEAK_LINE,
  THRESHOLD,
} from "./palette";
import { Tracks } from "./tracks";
import { Waterfall } from "./waterfall";

export interface SpectrumViewEvents {
  /** The view shows another record (a new frame, a status, or the latest after thawing). */
  shown: SpectrumRecord;
}

export class SpectrumView {
  readonly cv: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D | null;
  /** The record shown; while frozen, newer ones wait in `pending`. */
  data: SpectrumRecord | null = null;
  queued = false;
  /** Number of draws so far; lets tests and benchmarks see coalescing. */
  draws = 0;
  /** Number of times the grid layer was drawn. */
  layers = 0;
  /** Averages and held peaks of the frames shown. */
  readonly tracks = new Tracks();
  readonly events = new Emitter<SpectrumViewEvents>();

  /** The laid-out size in CSS pixels, fractions included, as last reported; null before. */
  private css: { width: number; height: number } | null = null;
  private ratio = 0;
  private layer: HTMLCanvasElement | null = null;
  private readonly observed: boolean;
  private readonly now: () => number;
  private frozen = false;
  private pending: SpectrumRecord | null = null;
  private waterOn = false;
  private waterfall: Waterfall | null = null;
  private colours: Uint8ClampedArray | null = null;
  private cursorBin: number | null = null;

  /** `now` gives the time in milliseconds for the peaks' decay. */
  constructor(cv: HTMLCanvasElement, now: () => number = () => performance.now()) {
    this.cv = cv;
    this.ctx = cv.getContext("2d");
    this.now = now;
    this.observed = typeof ResizeObserver !== "undefined";
    if (this.observed) {
      new ResizeObserver((entries) => {
        const box = entries[entries.length - 1]?.contentRect;
        if (box) this.resized(box.width, box.height);
      }).observe(cv);
    }
  }

  /** Keeps the record and asks for one draw in the next display frame; while frozen it only
   * keeps it for later. */
  set(record: SpectrumRecord): void {
    if (this.frozen) {
      this.pending = record;
      return;
    }
    this.take(record);
    this.request();
  }

  /** Makes `record` the one shown; a new frame (other levels than the shown ones) moves the
   * averages, peaks and waterfall on by one frame. Draws nothing. */
  take(record: SpectrumRecord): void {
    const last = this.data;
    this.data = record;
    if (last === null || record.out !== last.out || record.inp !== last.inp) {
      this.tracks.push(record, this.now());
      const out = record.out;
      if (out !== null && out.length > 0) this.waterfall?.push(out, record.binHz);
    }
    this.events.emit("shown", record);
  }

  /** Asks for one draw of what is shown in the next display frame. */
  request(): void {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.draw();
    });
  }

  get isFrozen(): boolean {
    return this.frozen;
  }

  /** Stops the picture (records keep arriving and wait), or shows the latest again. */
  freeze(on: boolean): void {
    if (on === this.frozen) return;
    this.frozen = on;
    const waiting = this.pending;
    this.pending = null;
    if (!on && waiting !== null) this.take(waiting);
    this.request();
  }

  /** Averages the drawn curves over `frames` frames (1: none), starting afresh. */
  average(frames: number): void {
    if (frames === this.tracks.frames) return;
    this.tracks.frames = frames;
    this.tracks.inp = null;
    this.tracks.out = null;
    this.restart();
  }

  /** Holds the output's peaks, or stops and forgets them. */
  holdPeaks(on: boolean): void {
    if (on === this.tracks.peaks) return;
    this.tracks.peaks = on;
    this.tracks.peak = null;
    this.restart();
  }

  /** Shows the waterfall from the next frame on, or drops it with its rows. */
  showWaterfall(on: boolean): void {
    if (on === this.waterOn) return;
    this.waterOn = on;
    this.waterfall = null;
    if (on && this.ratio > 0) this.waterfall = this.newWaterfall(this.cv.width, this.cv.height);
    this.request();
  }

  /** The cursor's bin, null when it is hidden. */
  get cursor(): number | null {
    return this.cursorBin;
  }

  set cursor(bin: number | null) {
    if (bin === this.cursorBin) return;
    this.cursorBin = bin;
    this.request();
  }

  /** The plot's left edge and width in CSS pixels of the canvas, for turning pointer positions
   * into frequencies; null before the view has a size. */
  plotSpan(): { left: number; width: number } | null {
    const css = this.css;
    if (css === null || css.width === 0) return null;
    const { L, W } = plotArea(css.width, css.height, 1);
    return { left: L, width: W };
  }

  /** The element has a new laid-out size: draw at once, a frame late would flicker. */
  resized(width: number, height: number): void {
    this.css = { width, height };
    this.ratio = 0;
    this.draw();
  }

  /** Draws the shown record now over the grid layer. */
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
    const { L, W, H } = plotArea(cv.width, cv.height, r);
    // Under the grid, so its lines stay on the picture.
    this.waterfall?.drawOnto(ctx, Math.round(L), 0);
    if (this.layer !== null) ctx.drawImage(this.layer, 0, 0);

    const d = this.data;
    if (d === null) return;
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

    const { tracks } = this;
    if (d.out !== null && d.out.length > 0) {
      const out = tracks.out ?? d.out;
      const end = path(out);
      ctx.lineTo(end, H);
      ctx.lineTo(L, H);
      ctx.closePath();
      ctx.fillStyle = OUT_FILL;
      ctx.fill();
      path(out);
      ctx.strokeStyle = OUT_LINE;
      ctx.lineWidth = 2 * r;
      ctx.stroke();
      if (tracks.peak !== null) {
        path(tracks.peak);
        ctx.strokeStyle = PEAK_LINE;
        ctx.lineWidth = r;
        ctx.stroke();
      }
    }
    if (d.inp !== null && d.inp.length > 0) {
      path(tracks.inp ?? d.inp);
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

    if (this.cursorBin !== null) {
      // A filled column, whole backing pixels wide, so the line is sharp at any ratio.
      const width = Math.max(1, Math.round(r));
      ctx.fillStyle = CURSOR_LINE;
      ctx.fillRect(Math.round(x(this.cursorBin * d.binHz) - width / 2), 0, width, H);
    }
  }

  /** Averages and peaks begin again with the next frame; the picture shows the change now. */
  private restart(): void {
    const d = this.data;
    if (d !== null && !this.frozen) this.tracks.push(d, this.now());
    this.request();
  }

  private newWaterfall(w: number, h: number): Waterfall {
    const { W, H } = plotArea(w, h, this.ratio);
    this.colours ??= levelColours();
    return new Waterfall(Math.max(0, Math.round(W)), Math.max(0, Math.round(H)), this.colours);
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
    if (this.waterOn) {
      const { W, H } = plotArea(w, h, r);
      const old = this.waterfall;
      this.waterfall =
        old === null
          ? this.newWaterfall(w, h)
          : old.resized(Math.max(0, Math.round(W)), Math.max(0, Math.round(H)));
    }
  }
}
