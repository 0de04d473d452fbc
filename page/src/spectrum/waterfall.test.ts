import { describe, expect, it } from "vitest";
import { columnBins, renderRow } from "./waterfall";

describe("columnBins", () => {
  it.each([
    // 12 columns of 500 Hz over 0..6 kHz, bins 1 kHz apart: each column takes the bin nearest its
    // centre (250, 750, 1250... Hz).
    { width: 12, binHz: 1000, bins: 7, want: [0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6] },
    // Fewer bins than the plot is wide: the columns past the last bin show none.
    { width: 6, binHz: 1000, bins: 3, want: [1, 2, -1, -1, -1, -1] },
    // Many bins to few columns: every other bin is skipped, none is out of range.
    { width: 4, binHz: 375, bins: 16, want: [2, 6, 10, 14] },
    { width: 3, binHz: 0, bins: 16, want: [-1, -1, -1] },
    { width: 3, binHz: Number.NaN, bins: 16, want: [-1, -1, -1] },
    { width: 0, binHz: 1000, bins: 7, want: [] },
  ])("$width columns, bins $binHz Hz apart, $bins bins: $want", ({ width, binHz, bins, want }) => {
    expect(Array.from(columnBins(width, binHz, bins))).toEqual(want);
  });
});

describe("renderRow", () => {
  // A table of four levels' colours: level n is [n, 2n, 3n, 255], other levels black.
  const colours = new Uint8ClampedArray(256 * 4);
  for (let n = 0; n < 256; n += 1) colours.set([n, 2 * n, 3 * n, 255], n * 4);

  it("colours each column by its bin's level, transparent where no bin is", () => {
    const row = new Uint8ClampedArray(5 * 4).fill(9);
    renderRow([10, 20, 30], Int16Array.from([0, 2, -1, 1, 2]), colours, row);
    expect(Array.from(row)).toEqual([
      ...[10, 20, 30, 255],
      ...[30, 60, 90, 255],
      ...[0, 0, 0, 0],
      ...[20, 40, 60, 255],
      ...[30, 60, 90, 255],
    ]);
  });

  it.each([
    { name: "averaged levels are rounded", level: 10.6, want: [11, 22, 33, 255] },
    { name: "a level above a byte is the quietest", level: 300, want: [255, 255, 255, 255] },
    { name: "a negative level is the quietest", level: -4, want: [255, 255, 255, 255] },
    { name: "a missing level is the quietest", level: undefined, want: [255, 255, 255, 255] },
  ])("$name", ({ level, want }) => {
    const row = new Uint8ClampedArray(4);
    const levels = level === undefined ? [] : [level];
    renderRow(levels, Int16Array.from([0]), colours, row);
    expect(Array.from(row)).toEqual(want);
  });
});
