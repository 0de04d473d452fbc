// The four layouts the page is laid out for, checked on computed styles and geometry with the
// scripted device's seven knobs on the panel, and the geometry every window size from the minimum
// up must keep: knobs that never meet, pointer targets of at least 24 x 24 px, dialogs whole by
// scrolling, focus rings drawn whole. Screenshots go to the output folder for a look by eye.
import { expect, type Page, test } from "@playwright/test";
import { join } from "node:path";
import { connectOverUsb, installFakeDevice } from "./fake-device";
import { WINDOW_SIZES } from "./fit";
import { pageUrl, shotDir } from "./page";
import { connectPanel, panelInfo, panelStatus } from "./panel-device";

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
    await connectPanel(page);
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
  await connectPanel(page);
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

/** Sizes whose connected page (and firmware dialog) is saved as a screenshot. */
const screenshotAt = new Set(["380x360", "500x400"]);

/** What a pointer aims at to act (a region that takes focus only to scroll is not one). */
const TARGETS = 'button, select, input:not([type="hidden"]), a[href], [role="slider"], [role="button"]';

/**
 * The shown pointer targets under `scope` (the whole page when absent) smaller than 24 x 24 px,
 * as "what width x height".
 */
const smallTargets = (page: Page, scope?: string): Promise<string[]> =>
  page.evaluate(
    ([selector, within]) => {
      const root = within === undefined ? document : document.querySelector(within);
      if (root === null) throw new Error(`no element ${within}`);
      const out: string[] = [];
      for (const el of root.querySelectorAll(selector)) {
        if (!el.checkVisibility({ visibilityProperty: true })) continue;
        const r = el.getBoundingClientRect();
        if (r.width >= 24 && r.height >= 24) continue;
        const what =
          el.id || el.getAttribute("aria-label") || el.getAttribute("data-ctrl") || el.textContent;
        out.push(`${el.tagName.toLowerCase()} "${what ?? ""}" ${r.width}x${r.height}`);
      }
      return out;
    },
    [TARGETS, scope] as const,
  );

/**
 * Every pair of parts of two different knobs (name, dial, range labels, step buttons) whose boxes
 * intersect, as "KNOB part × KNOB part", and every part not inside the knobs panel.
 */
async function knobClashes(page: Page): Promise<{ count: number; overlaps: string[]; outside: string[] }> {
  return page.evaluate(() => {
    type Part = { what: string; r: DOMRect };
    const knobs = [...document.querySelectorAll("#knobs .knob")].map((k) => {
      const label = k.querySelector(".kdial")?.getAttribute("aria-label") ?? "?";
      const parts: [string, Element | null][] = [
        ["name", k.querySelector(".kname")],
        ["dial", k.querySelector(".kdial")],
        ...[...k.querySelectorAll(".krange > *")].map((e, i): [string, Element] => [`range label ${i + 1}`, e]),
        ...[...k.querySelectorAll(".kpm button")].map((e, i): [string, Element] => [`step ${i + 1}`, e]),
      ];
      return parts.map(([what, e]): Part => {
        if (e === null) throw new Error(`knob ${label} has no ${what}`);
        return { what: `${label} ${what}`, r: e.getBoundingClientRect() };
      });
    });
    // Half a pixel of slack for rounding; any real overlap is far larger.
    const meet = (a: DOMRect, b: DOMRect): boolean =>
      Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
      Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const overlaps: string[] = [];
    for (let i = 0; i < knobs.length; i++) {
      for (let j = i + 1; j < knobs.length; j++) {
        for (const a of knobs[i] ?? []) {
          for (const b of knobs[j] ?? []) if (meet(a.r, b.r)) overlaps.push(`${a.what} × ${b.what}`);
        }
      }
    }
    const panel = document.querySelector("#knobs")?.getBoundingClientRect();
    if (panel === undefined) throw new Error("no knobs panel");
    const outside = knobs
      .flat()
      .filter(
        ({ r }) =>
          r.left < panel.left - 0.5 ||
          r.right > panel.right + 0.5 ||
          r.top < panel.top - 0.5 ||
          r.bottom > panel.bottom + 0.5,
      )
      .map(({ what, r }) => `${what} at ${r.left}..${r.right}`);
    return { count: knobs.length, overlaps, outside };
  });
}

/**
 * Knob names shown whole, or cut with an ellipsis; a POT badge always whole inside its name's box.
 * Gives the names that break this.
 */
const cutNames = (page: Page): Promise<string[]> =>
  page.locator("#knobs .kname").evaluateAll((names) =>
    names.flatMap((name) => {
      const out: string[] = [];
      const box = name.getBoundingClientRect();
      const badge = name.querySelector(".badge")?.getBoundingClientRect();
      if (
        badge !== undefined &&
        (badge.left < box.left - 0.5 ||
          badge.right > box.right + 0.5 ||
          badge.top < box.top - 0.5 ||
          badge.bottom > box.bottom + 0.5)
      ) {
        out.push(`${name.textContent ?? ""}: badge ${badge.left}..${badge.right} outside ${box.left}..${box.right}`);
      }
      const fits = name.scrollWidth <= name.clientWidth + 1;
      if (!fits && getComputedStyle(name).textOverflow !== "ellipsis") {
        out.push(`${name.textContent ?? ""}: cut without an ellipsis`);
      }
      return out;
    }),
  );

/**
 * Whether the dialog card in `overlay` can be seen whole by scrolling: with its top scrolled into
 * view the top is inside the window, with its bottom scrolled into view the bottom is; it is never
 * wider than the window, and it does not clip its own content. Gives what breaks this.
 */
const unreachableCard = (page: Page, overlay: string): Promise<string[]> =>
  page.evaluate((sel) => {
    const card = document.querySelector(`${sel} .card`);
    if (card === null) throw new Error(`no card in ${sel}`);
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const out: string[] = [];
    card.scrollIntoView({ block: "start", inline: "start", behavior: "instant" });
    let r = card.getBoundingClientRect();
    if (r.top < -0.5) out.push(`top at ${r.top} with the top scrolled into view`);
    if (r.left < -0.5) out.push(`left edge at ${r.left}`);
    card.scrollIntoView({ block: "end", inline: "end", behavior: "instant" });
    r = card.getBoundingClientRect();
    if (r.bottom > height + 0.5) out.push(`bottom at ${r.bottom} of ${height} with the bottom scrolled into view`);
    if (r.right > width + 0.5) out.push(`right edge at ${r.right} of ${width}`);
    if (card.scrollHeight > card.clientHeight + 1) out.push("the card scrolls its own content");
    return out;
  }, overlay);

for (const [width, height] of WINDOW_SIZES) {
  const size = `${width}x${height}`;
  test(`at ${size}: dialogs whole by scrolling, knobs apart, pointer targets at least 24 x 24`, async ({
    page,
  }) => {
    await page.setViewportSize({ width, height });
    await page.clock.install();
    await installFakeDevice(page, { info: panelInfo, status: panelStatus });
    await page.goto(pageUrl());

    await expect(page.locator("#connect")).toBeVisible();
    await expect(page.locator("#c_port option")).not.toHaveCount(0);
    expect.soft(await unreachableCard(page, "#connect"), "connect dialog").toEqual([]);
    expect.soft(await smallTargets(page, "#connect"), "connect dialog").toEqual([]);

    await connectOverUsb(page);
    await expect(page.locator("#r_cpu")).not.toHaveText("–");
    await page.evaluate(() => window.scrollTo(0, 0));
    const knobs = await knobClashes(page);
    expect(knobs.count).toBe(panelInfo.params.length);
    expect.soft(knobs.overlaps, "intersecting knobs").toEqual([]);
    expect.soft(knobs.outside, "knob parts outside their panel").toEqual([]);
    expect.soft(await cutNames(page)).toEqual([]);
    expect.soft(await smallTargets(page), "page").toEqual([]);
    if (screenshotAt.has(size)) {
      await page.screenshot({ path: join(shotDir(), `connected-${size}.png`), fullPage: true });
    }

    await page.click("#o_fw");
    await expect(page.locator("#fw")).toBeVisible();
    expect.soft(await unreachableCard(page, "#fw"), "firmware dialog").toEqual([]);
    expect.soft(await smallTargets(page, "#fw"), "firmware dialog").toEqual([]);
    if (size === "380x360") {
      // What the window shows with the dialog scrolled to its top, and to its end.
      await page.locator("#fw .card").evaluate((c) => c.scrollIntoView({ block: "start", behavior: "instant" }));
      await page.screenshot({ path: join(shotDir(), `firmware-${size}.png`) });
      await page.locator("#fw .card").evaluate((c) => c.scrollIntoView({ block: "end", behavior: "instant" }));
      await page.screenshot({ path: join(shotDir(), `firmware-${size}-end.png`) });
    }
  });
}

for (const [width, height] of [
  [1280, 880],
  [380, 360],
] as const) {
  test(`at ${width}x${height} every control's focus ring is drawn whole, none clipped by a box around it`, async ({
    page,
  }) => {
    await page.setViewportSize({ width, height });
    await connectPanel(page);
    const seen: string[] = [];
    const faults: string[] = [];
    // Tab through the page until the focus comes round to the first control again.
    for (let i = 0; i < 100; i++) {
      await page.keyboard.press("Tab");
      const ring = await page.evaluate(() => {
        const el = document.activeElement;
        if (el === null || el === document.body) return null;
        const what =
          (el.getAttribute("data-ctrl") ?? "") ||
          el.id ||
          el.getAttribute("aria-label") ||
          (el.textContent ?? "").trim();
        const style = getComputedStyle(el);
        const width = parseFloat(style.outlineWidth);
        if (!el.matches(":focus-visible") || style.outlineStyle === "none" || width < 2) {
          return { what, fault: "no focus ring" };
        }
        const grow = parseFloat(style.outlineOffset) + width;
        const b = el.getBoundingClientRect();
        const ringBox = { left: b.left - grow, right: b.right + grow, top: b.top - grow, bottom: b.bottom + grow };
        for (let a = el.parentElement; a !== null && a !== document.body; a = a.parentElement) {
          const s = getComputedStyle(a);
          if (s.overflowX === "visible" && s.overflowY === "visible") continue;
          const c = a.getBoundingClientRect();
          const clip = {
            left: c.left + a.clientLeft,
            top: c.top + a.clientTop,
            right: c.left + a.clientLeft + a.clientWidth,
            bottom: c.top + a.clientTop + a.clientHeight,
          };
          if (
            ringBox.left < clip.left - 0.5 ||
            ringBox.top < clip.top - 0.5 ||
            ringBox.right > clip.right + 0.5 ||
            ringBox.bottom > clip.bottom + 0.5
          ) {
            return { what, fault: `ring clipped by .${a.className.replace(/ /g, ".")}` };
          }
        }
        return { what, fault: "" };
      });
      if (ring === null || seen.includes(ring.what)) break;
      seen.push(ring.what);
      if (ring.fault !== "") faults.push(`${ring.what}: ${ring.fault}`);
    }
    expect(seen).toEqual(expect.arrayContaining(["MIX", "POT", "APP", "THRESHOLD"]));
    expect(faults).toEqual([]);
  });
}

test("in every language the knobs stay apart, their names whole or cut with an ellipsis", async ({ page }) => {
  await page.setViewportSize({ width: 380, height: 360 });
  await connectPanel(page);
  for (const [width, height] of [
    [380, 360],
    [500, 400],
  ] as const) {
    await page.setViewportSize({ width, height });
    for (const code of ["it", "fr", "es", "de", "en"]) {
      await page.locator("#lang").selectOption(code);
      await expect(page.locator("html")).toHaveAttribute("lang", code);
      const where = `${code} at ${width}x${height}`;
      const knobs = await knobClashes(page);
      expect.soft(knobs.overlaps, where).toEqual([]);
      expect.soft(knobs.outside, where).toEqual([]);
      expect.soft(await cutNames(page), where).toEqual([]);
      expect.soft(await smallTargets(page), where).toEqual([]);
    }
  }
});
