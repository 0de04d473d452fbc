// What the spectrum's browser tests share: the canvas fixed at 600 x 190 CSS pixels, drawn at pixel
// ratio 2 (a backing store of 1200 x 380 with a 68 px left and a 32 px bottom margin), the plot's
// geometry in backing pixels, frames and profiles as the device sends them, and reading pixels.
import { expect, type Page } from "@playwright/test";

// Plot geometry in backing pixels at ratio 2.
export const L = 68;
export const W = 1200 - L;
export const H = 380 - 32;
export const x = (hz: number): number => Math.round(L + (hz / 6000) * W);
export const y = (level: number): number => Math.round(((level - 20) / 80) * H);

export type RGBA = [number, number, number, number];
export const GRID: RGBA = [0x23, 0x27, 0x2c, 255];
export const AMBER = [0xf0, 0xa2, 0x38] as const;
export const TEAL = [0x56, 0xb8, 0xae] as const;
export const GREY = [0x8b, 0x90, 0x97] as const;

export const hex = (bytes: number[]): string => bytes.map((b) => b.toString(16).padStart(2, "0")).join("");
/** A "#P" frame of flat input and output levels (minus dB). */
export const frame = (inp: number, out: number, bins = 128): string =>
  "#P " + hex([...Array<number>(bins).fill(inp), ...Array<number>(bins).fill(out)]);
/** A "#P" frame of the given input and output levels, bin by bin. */
export const frameOf = (inp: number[], out: number[]): string => "#P " + hex([...inp, ...out]);
export const profile = (first: number, rest: number, bins = 128): string =>
  "#R " + hex([first, ...Array<number>(bins - 1).fill(rest)]);

/** Fixes the canvas at 600 x 190 CSS pixels and counts draws (each draw clears the canvas once). */
export async function prepare(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { draws: number };
    w.draws = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      w.draws += 1;
      clear.apply(this, args);
    };
    addEventListener("DOMContentLoaded", () => {
      const style = document.createElement("style");
      style.textContent = "#cv { width: 600px !important; height: 190px !important; }";
      document.head.append(style);
    });
  });
}

export const pixel = (page: Page, px: number, py: number): Promise<RGBA> =>
  page.evaluate(
    ([a, b]) => {
      const cv = document.getElementById("cv") as HTMLCanvasElement;
      return Array.from(cv.getContext("2d")?.getImageData(a, b, 1, 1).data ?? []) as RGBA;
    },
    [px, py] as const,
  );

/** How many pixels of a row (or of the whole canvas) are close to an opaque-ish colour. */
export const countLike = (page: Page, rgb: readonly number[], row: number | null = null): Promise<number> =>
  page.evaluate(
    ([want, r]) => {
      const cv = document.getElementById("cv") as HTMLCanvasElement;
      const ctx = cv.getContext("2d");
      if (!ctx) return -1;
      const data = r === null ? ctx.getImageData(0, 0, cv.width, cv.height).data : ctx.getImageData(0, r, cv.width, 1).data;
      let n = 0;
      for (let i = 0; i < data.length; i += 4) {
        const near = want.every((v, k) => Math.abs((data[i + k] ?? 0) - v) <= 24);
        if (near && (data[i + 3] ?? 0) > 150) n += 1;
      }
      return n;
    },
    [rgb, row] as const,
  );

export const draws = (page: Page): Promise<number> => page.evaluate(() => (window as unknown as { draws: number }).draws);
export const picture = (page: Page): Promise<string> =>
  page.evaluate(() => (document.getElementById("cv") as HTMLCanvasElement).toDataURL());

/** `got` is `want` within 6 per channel, with an alpha in the range given. */
export function near(got: RGBA, want: readonly number[], alpha: [number, number]): void {
  for (let k = 0; k < 3; k += 1) expect(Math.abs((got[k] ?? 0) - (want[k] ?? 0)), `channel ${k} of ${got}`).toBeLessThanOrEqual(6);
  expect(got[3]).toBeGreaterThanOrEqual(alpha[0]);
  expect(got[3]).toBeLessThanOrEqual(alpha[1]);
}
