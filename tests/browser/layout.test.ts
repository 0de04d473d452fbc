// The four layouts the page is laid out for, checked on computed styles and geometry, with a
// full-page screenshot of each kept in the output folder for a look by eye.
import { expect, test } from "@playwright/test";
import { join } from "node:path";
import { pageUrl, shotDir } from "./page";

interface Layout {
  readonly name: string;
  readonly width: number;
  readonly height: number;
  readonly areas: string;
  readonly readoutColumns: number;
  readonly keyColumns: number;
  readonly canvasHeight: number;
  readonly hintsAndFooter: boolean;
}

const layouts: readonly Layout[] = [
  {
    name: "wide",
    width: 1280,
    height: 880,
    areas: '"disp disp" "ctl knobs" "ctl log"',
    readoutColumns: 4,
    keyColumns: 2,
    canvasHeight: 280,
    hintsAndFooter: true,
  },
  {
    name: "medium",
    width: 800,
    height: 600,
    areas: '"disp" "ctl" "knobs" "log"',
    readoutColumns: 4,
    keyColumns: 2,
    canvasHeight: 240,
    hintsAndFooter: true,
  },
  {
    name: "short landscape",
    width: 380,
    height: 360,
    areas: '"disp knobs" "ctl knobs" "log log"',
    readoutColumns: 4,
    keyColumns: 4,
    canvasHeight: 150,
    hintsAndFooter: false,
  },
  {
    name: "portrait phone",
    width: 390,
    height: 844,
    areas: '"disp" "ctl" "knobs" "log"',
    readoutColumns: 2,
    keyColumns: 2,
    canvasHeight: 190,
    hintsAndFooter: true,
  },
];

const trackCount = (tracks: string): number => tracks.trim().split(/\s+/).length;

for (const layout of layouts) {
  test(`${layout.name} layout at ${layout.width}x${layout.height}`, async ({ page }) => {
    await page.setViewportSize({ width: layout.width, height: layout.height });
    await page.goto(pageUrl());
    await expect(page.locator(".loghd .lbl")).not.toBeEmpty();

    const styles = await page.evaluate(() => {
      const style = (selector: string): CSSStyleDeclaration => {
        const el = document.querySelector(selector);
        if (!el) throw new Error(`no element ${selector}`);
        return getComputedStyle(el);
      };
      const shown = (selector: string): boolean[] =>
        [...document.querySelectorAll(selector)].map((el) => el.checkVisibility());
      return {
        areas: style(".grid").gridTemplateAreas,
        readouts: style(".rd").gridTemplateColumns,
        keys: style(".keys").gridTemplateColumns,
        hints: shown(".hint"),
        footer: shown("#foot"),
      };
    });
    expect(styles.areas).toBe(layout.areas);
    expect(trackCount(styles.readouts)).toBe(layout.readoutColumns);
    expect(trackCount(styles.keys)).toBe(layout.keyColumns);
    expect(new Set([...styles.hints, ...styles.footer])).toEqual(new Set([layout.hintsAndFooter]));

    const canvas = await page.locator("#cv").boundingBox();
    expect(canvas?.height).toBe(layout.canvasHeight);

    // The readout cells really sit in rows of the expected width.
    const cellTops = await page
      .locator(".rd > div")
      .evaluateAll((cells) => cells.map((c) => Math.round(c.getBoundingClientRect().top)));
    expect(new Set(cellTops).size).toBe(4 / layout.readoutColumns);

    // No key face is cut off: where a text cannot fit, it ends in an ellipsis inside the face.
    const keyFaces = await page.locator(".key").evaluateAll((keys) =>
      keys.map((k) => {
        const text = k.lastElementChild;
        if (!text) throw new Error("a key without its text element");
        const fits = text.scrollWidth <= text.clientWidth + 1;
        return {
          faceFits: k.scrollWidth <= k.clientWidth + 1,
          textShown: fits || getComputedStyle(text).textOverflow === "ellipsis",
        };
      }),
    );
    expect(keyFaces).toEqual(keyFaces.map(() => ({ faceFits: true, textShown: true })));

    await page.screenshot({
      path: join(shotDir(), `page-${layout.width}x${layout.height}.png`),
      fullPage: true,
    });
  });
}

test("wide layout: controls in a 330 px column left of the knobs and the log", async ({ page }) => {
  await page.goto(pageUrl());
  const box = async (selector: string) => {
    const b = await page.locator(selector).boundingBox();
    if (!b) throw new Error(`${selector} has no box`);
    return b;
  };
  const [disp, ctl, knobs, log] = await Promise.all(
    [".disp", ".ctl", ".knobs", ".log"].map((s) => box(s)),
  );
  if (!disp || !ctl || !knobs || !log) throw new Error("grid areas missing");
  expect(ctl.width).toBe(330);
  expect(ctl.y).toBeGreaterThan(disp.y + disp.height - 1);
  expect(knobs.x).toBeGreaterThan(ctl.x + ctl.width);
  expect(log.x).toBe(knobs.x);
  expect(log.y).toBeGreaterThan(knobs.y);
});
