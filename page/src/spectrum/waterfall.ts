// The waterfall: the output over time, one pixel row per frame, newest on top. Its rows live in a
// canvas of the plot's size used as a ring: a frame writes one row of pixels where the oldest was
// and moves the ring's head; drawing it takes two blits in order of age. Nothing is ever redrawn
// whole, and a resize carries the rows over, stretched to the new width.
import { TOP_HZ, type Levels } from "./geometry";

/**
 * The bin shown in each of `width` pixel columns spanning 0..TOP_HZ: the one whose frequency is
 * nearest the column's centre, or -1 past the last of `bins` bins (or for a spacing that is no
 * frequency).
 */
export function columnBins(width: number, binHz: number, bins: number): Int16Array {
  const cols = new Int16Array(Math.max(0, Math.floor(width)));
  for (let c = 0; c < cols.length; c += 1) {
    const k = Math.round((((c + 0.5) / cols.length) * TOP_HZ) / binHz);
    cols[c] = binHz > 0 && Number.isFinite(k) && k >= 0 && k < bins ? k : -1;
  }
  return cols;
}

/**
 * Writes one row of RGBA pixels into `into` (4 bytes per column of `columns`): each column the
 * colour of its bin's level from `colours` (4 bytes per level byte), transparent where there is
 * no bin. A level that is not a byte counts as the quietest.
 */
export function renderRow(
  levels: Levels,
  columns: Int16Array,
  colours: Uint8ClampedArray,
  into: Uint8ClampedArray,
): void {
  for (let c = 0; c < columns.length; c += 1) {
    const k = columns[c] ?? -1;
    const at = c * 4;
    if (k < 0) {
      into.fill(0, at, at + 4);
      continue;
    }
    const v = levels[k];
    const level = v !== undefined && v >= 0 && v <= 255 ? Math.round(v) : 255;
    into.set(colours.subarray(level * 4, level * 4 + 4), at);
  }
}

export class Waterfall {
  readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D | null;
  private readonly row: ImageData | null;
  /** The row that holds the newest frame. */
  private head = 0;
  private columns: { binHz: number; bins: number; map: Int16Array } | null = null;

  /** An empty waterfall of `width` × `height` pixels, coloured by `colours` (see renderRow). */
  constructor(
    readonly width: number,
    readonly height: number,
    private readonly colours: Uint8ClampedArray,
  ) {
    this.canvas = document.createElement("canvas");
    this.canvas.width = width;
    this.canvas.height = height;
    this.ctx = this.canvas.getContext("2d");
    this.row = this.ctx && width > 0 ? this.ctx.createImageData(width, 1) : null;
  }

  /** Adds a frame's levels (bins `binHz` apart) as the newest row. */
  push(levels: Levels, binHz: number): void {
    const { ctx, row } = this;
    if (ctx === null || row === null || this.height === 0) return;
    let cols = this.columns;
    if (cols === null || cols.binHz !== binHz || cols.bins !== levels.length) {
      cols = { binHz, bins: levels.length, map: columnBins(this.width, binHz, levels.length) };
      this.columns = cols;
    }
    renderRow(levels, cols.map, this.colours, row.data);
    this.head = (this.head + this.height - 1) % this.height;
    ctx.putImageData(row, 0, this.head);
  }

  /** Draws the rows, newest at the top, into `ctx` with the top left corner at (x, y). */
  drawOnto(ctx: CanvasRenderingContext2D, x: number, y: number): void {
    const { canvas, width, height, head } = this;
    if (width === 0 || height === 0) return;
    const older = height - head;
    ctx.drawImage(canvas, 0, head, width, older, x, y, width, older);
    if (head > 0) ctx.drawImage(canvas, 0, 0, width, head, x, y + older, width, head);
  }

  /** A waterfall of the new size holding these rows, newest on top, stretched to its width. */
  resized(width: number, height: number): Waterfall {
    const next = new Waterfall(width, height, this.colours);
    const { ctx } = next;
    if (ctx !== null && this.width > 0 && this.height > 0 && width > 0) {
      const older = this.height - this.head;
      ctx.drawImage(this.canvas, 0, this.head, this.width, older, 0, 0, width, older);
      if (this.head > 0) {
        ctx.drawImage(this.canvas, 0, 0, this.width, this.head, 0, older, width, this.head);
      }
    }
    return next;
  }
}
