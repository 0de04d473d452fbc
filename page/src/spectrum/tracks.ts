// What the view derives from the stream of frames: the exponential average of the drawn curves and
// the held peaks of the output. Levels are minus dB, so louder is smaller: a peak is a minimum,
// and its decay makes the number grow. Only the view draws these; the frames themselves stay as
// the device sent them for everything else (the readout, the waterfall, the rest of the page).
import type { Levels, SpectrumRecord } from "./geometry";

/** How fast a held peak falls (dB per second). */
export const PEAK_DECAY = 10;

/** The averaging choices, in frames; 1 draws each frame as it comes. */
export const AVERAGE_FRAMES = [1, 2, 4, 8, 16] as const;

/**
 * The exponential average over about `frames` frames after one more frame: each bin moves by
 * 1/frames of the way to `next`. Updated in place and returned; a missing average, or one of
 * another length, starts from `next`.
 */
export function smooth(avg: Float32Array | null, next: Levels, frames: number): Float32Array {
  if (avg === null || avg.length !== next.length) return Float32Array.from(next);
  const k = 1 / Math.max(1, frames);
  for (let i = 0; i < next.length; i += 1) {
    const a = avg[i] ?? 0;
    avg[i] = a + ((next[i] ?? 0) - a) * k;
  }
  return avg;
}

/**
 * The held peaks `seconds` after the last frame, with the new output: each bin falls by
 * PEAK_DECAY dB a second and is raised to the output where that is louder. Updated in place and
 * returned; missing peaks, or peaks of another length, start from `out`.
 */
export function holdPeaks(held: Float32Array | null, out: Levels, seconds: number): Float32Array {
  if (held === null || held.length !== out.length) return Float32Array.from(out);
  const fall = Number.isFinite(seconds) && seconds > 0 ? seconds * PEAK_DECAY : 0;
  for (let i = 0; i < out.length; i += 1) {
    const o = out[i] ?? 0;
    const h = (held[i] ?? o) + fall;
    held[i] = o < h ? o : h;
  }
  return held;
}

/** The averaged curves and held peaks, brought forward frame by frame. */
export class Tracks {
  /** Frames to average over; 1 is off. */
  frames = 1;
  /** Whether peaks are held. */
  peaks = false;
  inp: Float32Array | null = null;
  out: Float32Array | null = null;
  peak: Float32Array | null = null;
  private at = 0;

  /** One more frame, `now` in milliseconds. A record without output ends what was held. */
  push(record: SpectrumRecord, now: number): void {
    const { inp, out } = record;
    if (this.frames > 1 && inp !== null && inp.length > 0) {
      this.inp = smooth(this.inp, inp, this.frames);
    } else this.inp = null;
    if (out === null || out.length === 0) {
      this.reset();
      return;
    }
    this.out = this.frames > 1 ? smooth(this.out, out, this.frames) : null;
    this.peak = this.peaks ? holdPeaks(this.peak, out, (now - this.at) / 1000) : null;
    this.at = now;
  }

  /** Forgets every average and peak: the next frame starts them afresh. */
  reset(): void {
    this.inp = null;
    this.out = null;
    this.peak = null;
  }
}
