// The spectrum's cursor: the bin under the pointer or moved by keys, and what is read there. The
// cursor is a bin, so the frequency and both levels shown are those of one bin of the frame.
import { TOP_HZ, type SpectrumRecord } from "./geometry";

/** What the readout says at the cursor: the bin's frequency (Hz) and its levels (minus dB). */
export interface Reading {
  hz: number;
  inp: number | null;
  out: number | null;
}

/** How many bins the plot shows: the frame's, else as many as fit below TOP_HZ. */
export function binCount(record: SpectrumRecord | null, binHz: number): number {
  const n = Math.max(record?.out?.length ?? 0, record?.inp?.length ?? 0);
  if (n > 0) return n;
  return binHz > 0 ? Math.max(1, Math.round(TOP_HZ / binHz)) : 1;
}

const clampBin = (k: number, bins: number): number =>
  Math.min(Math.max(Number.isFinite(k) ? k : 0, 0), Math.max(bins - 1, 0));

/** The bin nearest backing-pixel column `px` on a plot from L, W wide; within 0..bins-1. */
export function binAt(px: number, L: number, W: number, binHz: number, bins: number): number {
  if (!(W > 0) || !(binHz > 0)) return 0;
  return clampBin(Math.round((((px - L) / W) * TOP_HZ) / binHz), bins);
}

/**
 * The cursor's bin after `key`: arrows one bin (Left and Down lower, Right and Up higher), Page
 * Down and Page Up a kilohertz's worth, Home and End the ends; null for any other key.
 */
export function stepCursor(key: string, bin: number, bins: number, binHz: number): number | null {
  const page = binHz > 0 ? Math.max(1, Math.round(1000 / binHz)) : 1;
  const moves: Readonly<Record<string, number>> = {
    ArrowLeft: bin - 1,
    ArrowDown: bin - 1,
    ArrowRight: bin + 1,
    ArrowUp: bin + 1,
    PageDown: bin - page,
    PageUp: bin + page,
    Home: 0,
    End: bins - 1,
  };
  return Object.hasOwn(moves, key) ? clampBin(moves[key] ?? bin, bins) : null;
}

/** The reading at `bin` of `record`: levels only where the frame has them. */
export function readingAt(bin: number, record: SpectrumRecord | null, binHz: number): Reading {
  const level = (a: ArrayLike<number> | null | undefined): number | null => {
    const v = a?.[bin];
    return v === undefined ? null : v;
  };
  return { hz: bin * binHz, inp: level(record?.inp), out: level(record?.out) };
}

/**
 * The reading as text: the current language's `template` ("{f}" Hz, "{inp}" and "{out}" dB) with
 * levels, the frequency alone ("984 Hz") without them.
 */
export function readoutText(
  r: Reading,
  template: string,
  fill: (text: string, values: Readonly<Record<string, string>>) => string,
): string {
  const f = String(Math.round(r.hz));
  if (r.inp === null || r.out === null) return `${f} Hz`;
  return fill(template, { f, inp: `-${Math.round(r.inp)}`, out: `-${Math.round(r.out)}` });
}
