// The knob's arithmetic: snapping to the parameter's grid, the dial's ends and fractions, the arc
// and tick geometry of its 100 × 100 graphic, and the band a BAND value stands for. No DOM here.

/** The descriptor fields the knob reads (a subset of the device's `ParamDescriptor`). */
export interface KnobParams {
  id: string;
  name?: string | undefined;
  min: number;
  max: number;
  step: number;
  def: number;
  pot?: boolean | undefined;
  potMin?: number | undefined;
  potMax?: number | undefined;
}

const ARC_RADIUS = 38;

/** Whether the potentiometers own `p` under `status`: its knob is locked, and nothing else may
 * set it. */
export const ownedByPot = (
  p: Pick<KnobParams, "pot">,
  status: Readonly<Record<string, unknown>>,
): boolean => p.pot === true && status["ctrl"] === "POT";

/** Shortest decimal text that reads back as `n`: no exponent, zero always "0". */
export function decimal(n: number): string {
  if (n === 0) return "0";
  const text = String(n);
  if (!/e/i.test(text)) return text;
  // Exponent form only for very small or very large numbers: spell the digits out instead.
  const fixed = Math.abs(n) < 1 ? n.toFixed(20) : BigInt(Math.round(n)).toString();
  return fixed.includes(".") ? fixed.replace(/0+$/, "").replace(/\.$/, "") : fixed;
}

const clamp = (v: number, a: number, b: number): number => Math.min(Math.max(v, a), b);

/** `v` limited to min..max, on the grid min + k·step, then to three decimals. */
export function snap(p: Pick<KnobParams, "min" | "max" | "step">, v: number): number {
  const limited = clamp(v, p.min, p.max);
  const onGrid = p.min + Math.round((limited - p.min) / p.step) * p.step;
  return Math.round(onGrid * 1000) / 1000 + 0; // + 0 turns -0 into 0
}

/** The dial's ends: the potentiometer's travel when it is given and not empty, else min..max. */
export function dialEnds(p: KnobParams): { lo: number; hi: number } {
  if (
    p.pot === true &&
    typeof p.potMin === "number" &&
    typeof p.potMax === "number" &&
    p.potMin !== p.potMax
  ) {
    return { lo: p.potMin, hi: p.potMax };
  }
  return { lo: p.min, hi: p.max };
}

/** Position of `v` along the dial, 0 at `lo` and 1 at `hi`, limited to 0..1. */
export function frac(lo: number, hi: number, v: number): number {
  if (hi === lo) return 0;
  return clamp((v - lo) / (hi - lo), 0, 1);
}

/** +1 when the dial runs upward, −1 when it runs downward. */
export const dir = (lo: number, hi: number): 1 | -1 => (hi >= lo ? 1 : -1);

/** `v` limited to the dial's span, whichever way it runs. */
export const inDial = (lo: number, hi: number, v: number): number =>
  clamp(v, Math.min(lo, hi), Math.max(lo, hi));

/** Steps of one PageUp / PageDown: a tenth of the dial, at least one step. */
export const pageSteps = (lo: number, hi: number, step: number): number =>
  Math.max(1, Math.round(Math.abs(hi - lo) / step / 10));

// ---- geometry --------------------------------------------------------------------------------

const two = (n: number): string => (Math.round(n * 100) / 100 + 0).toFixed(2);

/** The point at fraction `f` of the sweep and radius `r`, in the 100 × 100 view box. */
export function dialPoint(f: number, r: number): { x: number; y: number } {
  const a = ((135 + 270 * f) * Math.PI) / 180;
  return { x: 50 + r * Math.cos(a), y: 50 + r * Math.sin(a) };
}

/** SVG path of the arc from fraction `t` to fraction `e`, coordinates to two decimals. */
export function arcPath(t: number, e: number): string {
  let from = t;
  let to = e;
  if (to < from) [from, to] = [to, from];
  to = Math.max(to, from + 0.002);
  const a = dialPoint(from, ARC_RADIUS);
  const b = dialPoint(to, ARC_RADIUS);
  const large = (to - from) * 270 > 180 ? 1 : 0;
  return `M${two(a.x)} ${two(a.y)} A${ARC_RADIUS} ${ARC_RADIUS} 0 ${large} 1 ${two(b.x)} ${two(b.y)}`;
}

/** Where the value arc starts: at zero when the dial holds zero strictly inside, else at `lo`. */
export function arcStart(lo: number, hi: number): number {
  return Math.min(lo, hi) < 0 && Math.max(lo, hi) > 0 ? frac(lo, hi, 0) : 0;
}

/** A radial line at fraction `f` from radius `r1` to `r2`, as line attributes. */
export function tick(f: number, r1: number, r2: number): Record<"x1" | "y1" | "x2" | "y2", string> {
  const a = dialPoint(f, r1);
  const b = dialPoint(f, r2);
  return { x1: two(a.x), y1: two(a.y), x2: two(b.x), y2: two(b.y) };
}

// ---- the band --------------------------------------------------------------------------------

/** The band a BAND value (per cent) stands for: open from 94.99 up, else its edges in Hz. */
export function bandEdges(v: number): { open: true } | { open: false; lo: number; hi: number } {
  const e = v / 100;
  if (e >= 0.95 - 0.0001) return { open: true };
  const w = 400 * Math.pow(10000 / 400, e / 0.95);
  let lo = 800 - w / 2;
  let hi = 800 + w / 2;
  if (lo < 150) {
    lo = 150;
    hi = 150 + w;
  }
  return { open: false, lo: Math.round(lo), hi: Math.round(hi) };
}

/** A frequency in kilo form from 1000 Hz up ("2.3k"), else its plain number. */
export function kilo(t: number): string {
  return t >= 1000 ? `${(Math.round(t / 100) / 10).toFixed(1)}k` : decimal(t);
}
