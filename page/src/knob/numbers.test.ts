import { describe, expect, it } from "vitest";
import { arcPath, arcStart, decimal, dialEnds, dialPoint, kilo, pageSteps, snap } from "./numbers";

describe("snap", () => {
  const grid = { min: -20, max: 10, step: 0.5 };
  it.each([
    { p: grid, v: 3.26, want: 3.5 },
    { p: grid, v: 3.24, want: 3 },
    { p: grid, v: 3.25, want: 3.5 }, // halves upward
    { p: grid, v: -25, want: -20 },
    { p: grid, v: 11, want: 10 },
    { p: { min: 0, max: 1, step: 0.1 }, v: 0.3, want: 0.3 }, // 3 × 0.1 is not 0.3 in binary
    { p: { min: 0, max: 1, step: 0.001 }, v: 0.0005, want: 0.001 },
    { p: { min: -5, max: 5, step: 1 }, v: -2.5, want: -2 },
    { p: { min: 0.5, max: 10, step: 2 }, v: 3.4, want: 2.5 }, // the grid starts at min
    { p: { min: -1, max: 1, step: 1 }, v: -0.2, want: 0 },
  ])("$v on $p.min..$p.max by $p.step gives $want", ({ p, v, want }) => {
    const got = snap(p, v);
    expect(got).toBe(want);
    expect(Object.is(got, -0)).toBe(false);
  });
});

describe("decimal", () => {
  it.each([
    { n: 0, want: "0" },
    { n: -0, want: "0" },
    { n: 12, want: "12" },
    { n: -2.5, want: "-2.5" },
    { n: 0.1 + 0.2, want: "0.30000000000000004" },
    { n: 1e-7, want: "0.0000001" },
    { n: 1e21, want: "1000000000000000000000" },
  ])("$n is written $want", ({ n, want }) => expect(decimal(n)).toBe(want));
});

describe("the kilo form", () => {
  it.each([
    { t: 999, want: "999" },
    { t: 1000, want: "1.0k" },
    { t: 1049, want: "1.0k" },
    { t: 1050, want: "1.1k" }, // halves upward
    { t: 12345, want: "12.3k" },
    { t: 150.5, want: "150.5" },
  ])("kilo form of $t is $want", ({ t, want }) => expect(kilo(t)).toBe(want));
});

describe("dial geometry", () => {
  it("draws the track from the lower left over the top to the lower right", () => {
    expect(arcPath(0, 1)).toBe("M23.13 76.87 A38 38 0 1 1 76.87 76.87");
  });

  it.each([
    { t: 0, e: 0.5, want: "M23.13 76.87 A38 38 0 0 1 50.00 12.00" }, // 135° exactly: not large
    { t: 0.5, e: 0, want: "M23.13 76.87 A38 38 0 0 1 50.00 12.00" }, // swapped
    { t: 0, e: 0.7, want: `M23.13 76.87 A38 38 0 1 1 ${xy(0.7)}` },
    { t: 0.25, e: 0.25, want: `M${xy(0.25)} A38 38 0 0 1 ${xy(0.252)}` }, // never empty
  ])("arc $t → $e", ({ t, e, want }) => expect(arcPath(t, e)).toBe(want));

  it.each([
    { lo: -20, hi: 10, want: 2 / 3 }, // zero strictly inside: the arc starts there
    { lo: 0, hi: 10, want: 0 },
    { lo: -10, hi: 0, want: 0 },
    { lo: 10, hi: -10, want: 0.5 },
    { lo: 10, hi: 0, want: 0 },
  ])("value arc of $lo..$hi starts at $want", ({ lo, hi, want }) =>
    expect(arcStart(lo, hi)).toBeCloseTo(want, 12),
  );

  it.each([
    { lo: -20, hi: 10, step: 0.5, want: 6 },
    { lo: 0, hi: 25, step: 1, want: 3 }, // 2.5 rounds upward
    { lo: 0, hi: 24, step: 1, want: 2 },
    { lo: 0, hi: 3, step: 1, want: 1 }, // at least one step
    { lo: 10, hi: 0, step: 1, want: 1 },
  ])("PageUp on $lo..$hi by $step moves $want steps", ({ lo, hi, step, want }) =>
    expect(pageSteps(lo, hi, step)).toBe(want),
  );

  const base = { id: "x", min: 0, max: 20, step: 1, def: 5 };
  it.each([
    { p: { ...base }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: true, potMin: 10, potMax: 0 }, want: { lo: 10, hi: 0 } },
    { p: { ...base, pot: true, potMin: 4, potMax: 4 }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: false, potMin: 10, potMax: 0 }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: true, potMin: 3 }, want: { lo: 0, hi: 20 } },
  ])("dial ends of $p", ({ p, want }) => expect(dialEnds(p)).toEqual(want));
});

function xy(f: number): string {
  const { x, y } = dialPoint(f, 38);
  return `${x.toFixed(2)} ${y.toFixed(2)}`;
}

