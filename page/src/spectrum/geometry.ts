// What the spectrum shows and where: the record handed to the view, the plot's frequency and level
// ranges, and the placement of the plot on a canvas of a given backing size.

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

/** A row of levels as the device sends them, or as the view derives them (averages, peaks). */
export type Levels = ArrayLike<number>;

/** Highest frequency on the plot (Hz) and the level range, top to bottom (minus dB). */
export const TOP_HZ = 6000;
export const TOP_LEVEL = 20;
export const BOTTOM_LEVEL = 100;
/** Curves are limited to this level at the top, above the plot, so loud bins run out of it. */
export const CURVE_CEILING = 15;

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
