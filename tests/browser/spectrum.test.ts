// The spectrum view on the built page over the fake shell, at pixel ratio 2 with the canvas set to
// 600 x 190 CSS pixels: a backing store of 1200 x 380, a 68 px left and a 32 px bottom margin.
// The drawing is checked by reading pixels where the grid, band and curves must (not) be.
import { expect, test } from "@playwright/test";
import { installFakeDevice, pushLines, pushStatus } from "./fake-device";
import { connectPanel, panelStatus } from "./panel-device";
import { pageUrl } from "./page";
import {
  AMBER,
  countLike,
  draws,
  frame,
  GREY,
  GRID,
  H,
  L,
  near,
  picture,
  pixel,
  prepare,
  profile,
  TEAL,
  W,
  x,
  y,
} from "./spectrum-canvas";

test.use({ deviceScaleFactor: 2 });

test("without a record only the grid: backing store, margins and lines", async ({ page }) => {
  await prepare(page);
  await installFakeDevice(page);
  await page.goto(pageUrl());
  await expect.poll(() => draws(page)).toBeGreaterThan(0);
  expect(await page.evaluate(() => {
    const cv = document.getElementById("cv") as HTMLCanvasElement;
    return [cv.width, cv.height];
  })).toEqual([1200, 380]);
  const gridRow = y(60) - 1; // a 2 px line centred on y(60)
  expect(await pixel(page, L + 4, gridRow)).toEqual(GRID);
  expect((await pixel(page, L - 3, gridRow))[3]).toBe(0); // the margin between label and plot
  const oneK = Math.floor(L + W / 6); // the 1 kHz line
  expect(await pixel(page, oneK, H - 4)).toEqual(GRID);
  expect((await pixel(page, oneK, H + 2))[3]).toBe(0); // no line in the bottom margin
  expect((await pixel(page, oneK, 300))[3]).toBeGreaterThan(0);
  expect((await pixel(page, x(2500), 300))[3]).toBe(0); // nothing inside the plot but lines
  expect(await countLike(page, GREY)).toBeGreaterThan(100); // the labels
  expect(await countLike(page, AMBER)).toBe(0);
});

test("a resize draws at once, with a backing store of the laid-out size, fractions included", async ({ page }) => {
  await installFakeDevice(page);
  await page.goto(pageUrl());
  await page.evaluate(() => {
    const cv = document.getElementById("cv") as HTMLCanvasElement;
    cv.style.width = "300.5px";
    cv.style.height = "100.5px";
  });
  // 300.5 x 100.5 CSS pixels at ratio 2: 601 x 201, not the 602 x 202 of the rounded CSS size.
  await expect
    .poll(() =>
      page.evaluate(() => {
        const cv = document.getElementById("cv") as HTMLCanvasElement;
        return [cv.width, cv.height];
      }),
    )
    .toEqual([601, 201]);
});

test.describe("with a device", () => {
  test.beforeEach(async ({ page }) => {
    await prepare(page);
    await connectPanel(page, { status: { ...panelStatus, bwLo: 500, bwHi: 3000, spec: true } });
  });

  test("the band: shaded strip with edge lines, or the whole plot when open", async ({ page }) => {
    await expect.poll(async () => (await pixel(page, x(2300), 300))[3]).toBeGreaterThan(0);
    near(await pixel(page, x(2300), 300), AMBER, [15, 25]); // 8 %
    expect((await pixel(page, x(4500), 300))[3]).toBe(0);
    expect((await pixel(page, x(200), 300))[3]).toBe(0);
    near(await pixel(page, Math.floor(x(500)), 300), AMBER, [110, 140]); // the edge at 45 %
    await pushStatus(page, { ...panelStatus, bwOpen: true, bwLo: 500, bwHi: 3000 });
    await expect.poll(async () => (await pixel(page, x(4500), 300))[3]).toBeGreaterThan(0);
    near(await pixel(page, x(200), 300), AMBER, [15, 25]);
    near(await pixel(page, Math.floor(x(500)), 300), AMBER, [15, 25]); // no edge lines
  });

  test("the threshold is the profile shifted by the offset, and absent after a first byte of 255", async ({ page }) => {
    await pushLines(page, [profile(50, 50)]);
    await expect.poll(() => countLike(page, TEAL, y(50))).toBeGreaterThan(300); // dashed
    await pushStatus(page, { ...panelStatus, bwLo: 500, bwHi: 3000, off: 6, spec: false });
    await expect.poll(() => countLike(page, TEAL, y(44))).toBeGreaterThan(300);
    expect(await countLike(page, TEAL, y(50))).toBe(0);
    await pushLines(page, [profile(255, 50)]);
    await expect.poll(() => countLike(page, TEAL)).toBe(0);
    near(await pixel(page, x(2300), 300), AMBER, [15, 25]); // the band stays
  });

  test("curves while streaming; gone as soon as the device reports streaming off", async ({ page }) => {
    await pushLines(page, [profile(90, 90), frame(70, 40)]);
    await expect.poll(() => countLike(page, AMBER, y(40))).toBeGreaterThan(1000); // output line
    expect(await countLike(page, GREY, y(70))).toBeGreaterThan(1000); // input line
    near(await pixel(page, x(4500), 250), AMBER, [50, 62]); // output fill at 22 %
    await pushStatus(page, { ...panelStatus, bwLo: 500, bwHi: 3000, spec: false });
    await expect.poll(() => countLike(page, AMBER, y(40))).toBe(0);
    expect(await countLike(page, GREY, y(70))).toBe(0);
    expect((await pixel(page, x(4500), 250))[3]).toBe(0);
    expect(await countLike(page, TEAL, y(90))).toBeGreaterThan(300); // the threshold stays
    // Frames that still arrive change nothing.
    const before = await picture(page);
    const count = await draws(page);
    await pushLines(page, [frame(30, 30)]);
    await expect.poll(() => draws(page)).toBeGreaterThan(count);
    expect(await picture(page)).toBe(before);
  });

  test("louder than the top runs out of the plot; nothing is drawn outside it", async ({ page }) => {
    await pushLines(page, [frame(100, 0)]);
    await expect.poll(async () => (await pixel(page, x(4300), 2))[3]).toBeGreaterThan(0);
    near(await pixel(page, x(4300), 2), AMBER, [50, 62]); // the fill reaches the top, no line on it
    expect(await countLike(page, GREY, H - 1)).toBeGreaterThan(1000); // the input on the bottom edge
    expect((await pixel(page, x(4300), H + 1))[3]).toBe(0); // clipped: nothing in the margin
    expect((await pixel(page, L - 2, 200))[3]).toBe(0);
  });

  test("a patch draws again only when it carries a field the spectrum shows", async ({ page }) => {
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.clock.runFor(50);
    const count = await draws(page);
    await pushLines(page, ['#E {"up":99,"load":40,"vol":7,"mode":"N","ctrl":"POT","pickup":["off"]}']);
    await page.clock.runFor(100);
    await expect(page.locator("#r_mode")).toHaveText("NOISE ONLY");
    expect(await draws(page)).toBe(count);
    for (const [n, patch] of ['{"off":3}', '{"bwLo":400}', '{"bwOpen":true}', '{"spec":false}'].entries()) {
      await pushLines(page, [`#E ${patch}`]);
      await page.clock.runFor(21);
      expect(await draws(page), patch).toBe(count + n + 1);
    }
  });

  test("a frame draws only the band and curves: no measuring, the grid and labels kept", async ({ page }) => {
    const calls = (): Promise<{ measured: number; labels: number }> =>
      page.evaluate(() => (window as unknown as { calls: { measured: number; labels: number } }).calls);
    await page.evaluate(() => {
      const calls = { measured: 0, labels: 0 };
      Object.assign(window, { calls });
      const cv = document.getElementById("cv") as HTMLCanvasElement;
      const measure = cv.getBoundingClientRect.bind(cv);
      cv.getBoundingClientRect = () => {
        calls.measured += 1;
        return measure();
      };
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (...args) {
        calls.labels += 1;
        fillText.apply(this, args);
      };
    });
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.clock.runFor(50);
    const count = await draws(page);
    for (const level of [40, 50, 60]) {
      await pushLines(page, [frame(70, level)]);
      await page.clock.runFor(21);
    }
    expect(await draws(page)).toBe(count + 3);
    expect(await countLike(page, AMBER, y(60))).toBeGreaterThan(1000);
    expect(await countLike(page, GREY)).toBeGreaterThan(100); // labels and input curve are there
    expect(await calls()).toEqual({ measured: 0, labels: 0 });
  });

  test("two records in one frame draw once, with the second", async ({ page }) => {
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.clock.runFor(50);
    const count = await draws(page);
    await pushLines(page, [frame(90, 40), frame(90, 80)]);
    // The shell hands both lines over in one batch; one display frame later:
    await page.clock.runFor(21);
    expect(await draws(page)).toBe(count + 1);
    expect(await countLike(page, AMBER, y(80))).toBeGreaterThan(1000);
    expect(await countLike(page, AMBER, y(40))).toBe(0);
    await page.clock.runFor(100);
    expect(await draws(page)).toBe(count + 1);
  });
});
