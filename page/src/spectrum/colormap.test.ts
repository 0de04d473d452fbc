import { describe, expect, it } from "vitest";
import { levelColours, levelShare, rampColour, type Rgb } from "./colormap";
import { RAMP } from "./palette";

// CIE L* of an sRGB colour, and the colour as seen with protanopia or deuteranopia (Viénot,
// Brettel and Mollon 1999, in linear RGB).
const linear = (c: number): number => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const encode = (v: number): number => {
  const c = Math.min(Math.max(v, 0), 1);
  return 255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);
};
const lightness = ([r, g, b]: Rgb): number => {
  const y = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return y > 0.008856 ? 116 * Math.cbrt(y) - 16 : 903.3 * y;
};
const SIGHT: Readonly<Record<string, ((c: Rgb) => Rgb) | null>> = {
  "usual sight": null,
  protanopia: (c) => seen(c, [0.11238, 0.88762, 0], [0.00401, -0.00401, 1]),
  deuteranopia: (c) => seen(c, [0.29275, 0.70725, 0], [-0.02234, 0.02234, 1]),
};
function seen([r, g, b]: Rgb, rg: number[], blue: number[]): Rgb {
  const l = [linear(r), linear(g), linear(b)];
  const mix = (m: number[]): number => encode(l.reduce((s, v, i) => s + v * (m[i] ?? 0), 0));
  return [mix(rg), mix(rg), mix(blue)];
}

describe("the waterfall's ramp", () => {
  it.each([
    { t: 0, want: [0x0e, 0x10, 0x12] },
    { t: -1, want: [0x0e, 0x10, 0x12] },
    { t: Number.NaN, want: [0x0e, 0x10, 0x12] },
    { t: 0.6, want: [0xf0, 0xa2, 0x38] },
    { t: 1, want: [0xff, 0xf6, 0xe8] },
    { t: 7, want: [0xff, 0xf6, 0xe8] },
    { t: 0.1, want: [0x14, 0x26, 0x37] },
  ])("at $t is $want", ({ t, want }) => expect(rampColour(t)).toEqual(want));

  // Every level the plot spans, 1 dB apart, is lighter than the one below it: on the ramp itself
  // and as the waterfall shows it over the ground.
  it.each(Object.entries(SIGHT))("gets lighter with each dB from quiet to loud, with %s", (_, sight) => {
    for (const table of [levelColours(RAMP, 1), levelColours()]) {
      const steps: number[] = [];
      let last = -1;
      for (let level = 100; level >= 20; level -= 1) {
        const c = Array.from(table.subarray(level * 4, level * 4 + 3)) as unknown as Rgb;
        const l = lightness(sight ? sight(c) : c);
        steps.push(l - last);
        last = l;
      }
      expect(Math.min(...steps.slice(1))).toBeGreaterThan(0);
    }
    expect(lightness(rampColour(1)) - lightness(rampColour(0))).toBeGreaterThan(85);
  });

  it("starts on the LCD ground and passes the output's amber", () => {
    expect(RAMP[0]).toEqual([0x0e, 0x10, 0x12]);
    expect(RAMP).toContainEqual([0xf0, 0xa2, 0x38]);
  });
});

describe("levelColours", () => {
  const full = levelColours(RAMP, 1);
  const at = (table: Uint8ClampedArray, level: number): number[] =>
    Array.from(table.subarray(level * 4, level * 4 + 4));
  it.each([
    { level: 0, share: 1, want: [0xff, 0xf6, 0xe8, 255] },
    { level: 20, share: 1, want: [0xff, 0xf6, 0xe8, 255] },
    { level: 100, share: 0, want: [0x0e, 0x10, 0x12, 255] },
    { level: 255, share: 0, want: [0x0e, 0x10, 0x12, 255] },
    { level: 52, share: 0.6, want: [0xf0, 0xa2, 0x38, 255] },
  ])("level $level (minus dB) is $want on the ramp", ({ level, share, want }) => {
    expect(Math.min(Math.max(levelShare(level), 0), 1)).toBeCloseTo(share, 9);
    expect(at(full, level)).toEqual(want);
  });

  it.each([
    { level: 20, want: [171, 166, 157, 255] },
    { level: 52, want: [161, 111, 43, 255] },
    { level: 100, want: [0x0e, 0x10, 0x12, 255] },
  ])("by default lays level $level at 65 % over the LCD ground: $want", ({ level, want }) => {
    expect(at(levelColours(), level)).toEqual(want);
  });

  it("holds one opaque colour for each of the 256 level bytes", () => {
    const table = levelColours();
    expect(table.length).toBe(1024);
    for (let level = 0; level < 256; level += 1) expect(table[level * 4 + 3]).toBe(255);
  });
});
