import { describe, expect, it } from "vitest";
import { fill } from "../texts";
import { binAt, binCount, readingAt, readoutText, stepCursor } from "./cursor";
import { record } from "./testing";

describe("binAt", () => {
  // A plot from x = 34 over 600 px: 100 px per kilohertz.
  it.each([
    { px: 34, binHz: 1000, bins: 7, want: 0 },
    { px: 134, binHz: 1000, bins: 7, want: 1 },
    { px: 183, binHz: 1000, bins: 7, want: 1 },
    { px: 185, binHz: 1000, bins: 7, want: 2 },
    { px: 634, binHz: 1000, bins: 7, want: 6 },
    { px: 10, binHz: 1000, bins: 7, want: 0 },
    { px: 900, binHz: 1000, bins: 7, want: 6 },
    { px: 634, binHz: 46.875, bins: 128, want: 127 },
    { px: 134, binHz: 46.875, bins: 128, want: 21 },
    { px: 134, binHz: 0, bins: 128, want: 0 },
  ])("x $px, bins $binHz Hz apart: bin $want", ({ px, binHz, bins, want }) => {
    expect(binAt(px, 34, 600, binHz, bins)).toBe(want);
  });
});

describe("stepCursor", () => {
  it.each([
    { key: "ArrowRight", bin: 10, want: 11 },
    { key: "ArrowUp", bin: 10, want: 11 },
    { key: "ArrowLeft", bin: 10, want: 9 },
    { key: "ArrowDown", bin: 10, want: 9 },
    { key: "ArrowLeft", bin: 0, want: 0 },
    { key: "ArrowRight", bin: 127, want: 127 },
    { key: "PageUp", bin: 10, want: 31 },
    { key: "PageDown", bin: 10, want: 0 },
    { key: "PageUp", bin: 120, want: 127 },
    { key: "Home", bin: 50, want: 0 },
    { key: "End", bin: 50, want: 127 },
    { key: "Enter", bin: 50, want: null },
    { key: "constructor", bin: 50, want: null },
  ])("$key from bin $bin: $want", ({ key, bin, want }) => {
    expect(stepCursor(key, bin, 128, 46.875)).toBe(want);
  });
});

describe("binCount", () => {
  it.each([
    { name: "the frame's bins", rec: record([1, 2, 3], [1, 2, 3]), want: 3 },
    { name: "the input's when there is no output", rec: record([1, 2], null), want: 2 },
    { name: "without a frame, as many as fit below 6 kHz", rec: record(null, null), want: 128 },
    { name: "without a record", rec: null, want: 128 },
  ])("$name", ({ rec, want }) => expect(binCount(rec, 46.875)).toBe(want));
});

describe("the reading", () => {
  const template = "{f} Hz · in {inp} · out {out} dB";
  it.each([
    { name: "both levels of the bin", rec: record([70, 71, 72], [40, 41, 42]), bin: 2, want: "94 Hz · in -72 · out -42 dB" },
    { name: "bin 0", rec: record([70], [40]), bin: 0, want: "0 Hz · in -70 · out -40 dB" },
    { name: "no frame: the frequency alone", rec: record(null, null), bin: 21, want: "984 Hz" },
    { name: "a bin past the frame: the frequency alone", rec: record([70], [40]), bin: 5, want: "234 Hz" },
  ])("$name", ({ rec, bin, want }) => {
    expect(readoutText(readingAt(bin, rec, rec.binHz), template, fill)).toBe(want);
  });

  it("reads the frame as sent: levels are the bin's own", () => {
    expect(readingAt(1, record([70, 71], [40, 41]), 46.875)).toEqual({ hz: 46.875, inp: 71, out: 41 });
  });
});
