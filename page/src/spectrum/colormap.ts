// The waterfall's colour map: a level (minus dB) to a colour of the ramp, as one table of RGBA
// entries indexed by the level byte, made once, so a row costs one lookup per pixel.
import { BOTTOM_LEVEL, TOP_LEVEL } from "./geometry";
import { RAMP, WATERFALL_ALPHA } from "./palette";

export type Rgb = readonly [number, number, number];

/** The ramp's colour at `t` (0 quiet, 1 loud; clamped), between its two nearest stops. */
export function rampColour(t: number, ramp: readonly Rgb[] = RAMP): [number, number, number] {
  const last = ramp.length - 1;
  const at = Math.min(Math.max(Number.isFinite(t) ? t : 0, 0), 1) * last;
  const k = Math.min(Math.floor(at), last - 1);
  const f = at - k;
  const a = ramp[k] ?? [0, 0, 0];
  const b = ramp[k + 1] ?? a;
  return [0, 1, 2].map((i) => Math.round((a[i] ?? 0) + ((b[i] ?? 0) - (a[i] ?? 0)) * f)) as [
    number,
    number,
    number,
  ];
}

/** Where a level sits on the ramp: the plot's top level and louder 1, its bottom and quieter 0. */
export const levelShare = (level: number): number =>
  (BOTTOM_LEVEL - level) / (BOTTOM_LEVEL - TOP_LEVEL);

/**
 * RGBA for every level byte 0..255 (4 entries per level): the ramp's colour laid at `alpha` over
 * `ground`, as one opaque colour, so the waterfall is copied onto the canvas without blending.
 */
export function levelColours(
  ramp: readonly Rgb[] = RAMP,
  alpha = WATERFALL_ALPHA,
  ground: Rgb = RAMP[0] ?? [0, 0, 0],
): Uint8ClampedArray {
  const table = new Uint8ClampedArray(256 * 4);
  for (let level = 0; level < 256; level += 1) {
    const c = rampColour(levelShare(level), ramp);
    const mix = (i: number): number => Math.round(alpha * (c[i] ?? 0) + (1 - alpha) * (ground[i] ?? 0));
    table.set([mix(0), mix(1), mix(2), 255], level * 4);
  }
  return table;
}
