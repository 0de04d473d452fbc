import { describe, expect, it } from "vitest";
import { record } from "./testing";
import { holdPeaks, PEAK_DECAY, smooth, Tracks } from "./tracks";

const f32 = (xs: number[]): Float32Array => Float32Array.from(xs);

describe("smooth", () => {
  it.each([
    { name: "no average yet starts at the frame", avg: null, next: [40, 60], frames: 4, want: [40, 60] },
    { name: "another length starts again", avg: [1, 2, 3], next: [40, 60], frames: 4, want: [40, 60] },
    { name: "a quarter of the way over 4 frames", avg: [40, 60], next: [80, 20], frames: 4, want: [50, 50] },
    { name: "half the way over 2 frames", avg: [40, 60], next: [50, 50], frames: 2, want: [45, 55] },
    { name: "one frame is the frame itself", avg: [40, 60], next: [70, 30], frames: 1, want: [70, 30] },
    { name: "a nonsense count counts as one", avg: [40, 60], next: [70, 30], frames: 0, want: [70, 30] },
  ])("$name", ({ avg, next, frames, want }) => {
    expect(Array.from(smooth(avg && f32(avg), Uint8Array.from(next), frames))).toEqual(want);
  });

  it("converges on a steady level: after n frames of 16, 1 - (15/16)^n of the step", () => {
    let avg = smooth(null, [100], 16);
    for (let n = 0; n < 16; n += 1) avg = smooth(avg, [20], 16);
    expect(avg[0]).toBeCloseTo(100 - 80 * (1 - (15 / 16) ** 16), 3);
  });
});

describe("holdPeaks", () => {
  it.each([
    { name: "no peaks yet: the output", held: null, out: [40, 70], s: 0.5, want: [40, 70] },
    { name: "another length: the output", held: [1], out: [40, 70], s: 0.5, want: [40, 70] },
    { name: "a quieter output: the peak falls 10 dB/s", held: [40, 50], out: [80, 80], s: 0.5, want: [45, 55] },
    { name: "a louder output takes over", held: [40, 50], out: [30, 52], s: 0.5, want: [30, 52] },
    { name: "the fallen peak meets the output", held: [40], out: [43], s: 1, want: [43] },
    { name: "no time passed: no fall", held: [40], out: [80], s: 0, want: [40] },
    { name: "time going backwards: no fall, no rise", held: [40], out: [80], s: -3, want: [40] },
    { name: "a time that is no number: no fall", held: [40], out: [80], s: Number.NaN, want: [40] },
  ])("$name", ({ held, out, s, want }) => {
    expect(Array.from(holdPeaks(held && f32(held), out, s))).toEqual(want);
  });

  it("falls at PEAK_DECAY dB a second", () => expect(PEAK_DECAY).toBe(10));
});

describe("Tracks", () => {
  it("with averaging and peaks off holds nothing", () => {
    const t = new Tracks();
    t.push(record([70], [40]), 0);
    expect([t.inp, t.out, t.peak]).toEqual([null, null, null]);
  });

  it("averages both curves, holds the raw output's peaks, and forgets both without output", () => {
    const t = new Tracks();
    t.frames = 2;
    t.peaks = true;
    t.push(record([70, 70], [40, 80]), 1000);
    t.push(record([90, 50], [60, 30]), 1500);
    expect(Array.from(t.inp ?? [])).toEqual([80, 60]);
    expect(Array.from(t.out ?? [])).toEqual([50, 55]);
    // Peaks from the frames as sent: 40 fell by 5 dB to 45, 80 gave way to the louder 30.
    expect(Array.from(t.peak ?? [])).toEqual([45, 30]);
    t.push(record(null, null), 2000);
    expect([t.inp, t.out, t.peak]).toEqual([null, null, null]);
    t.push(record([70, 70], [50, 50]), 2500);
    expect(Array.from(t.peak ?? [])).toEqual([50, 50]);
  });
});
