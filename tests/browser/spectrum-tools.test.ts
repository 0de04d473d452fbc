// The spectrum's tools on the built page over the fake shell, with the canvas at 600 x 190 CSS
// pixels and pixel ratio 2 (see spectrum-canvas.ts): peak hold, averaging, the waterfall and the
// freeze checked by reading pixels, the cursor's readout by pointer and by keyboard, the choices
// kept across a reload, the picture saved, and the tool row fitting every window size. The page's
// clock is paused: each frame arrives and is drawn inside one `feed` step of 50 ms.
import { type Download, expect, test, type Page } from "@playwright/test";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { emitEvent, pushLines, pushStatus } from "./fake-device";
import { rowFaults, WINDOW_SIZES } from "./fit";
import { shotDir } from "./page";
import { connectPanel, panelStatus } from "./panel-device";
import {
  AMBER,
  countLike,
  draws,
  frame,
  frameOf,
  H,
  near,
  picture,
  pixel,
  prepare,
  profile,
  type RGBA,
  x,
  y,
} from "./spectrum-canvas";

const PEAK = [0xff, 0xd0, 0x8a] as const;
const CURSOR = [0xe8, 0xe6, 0xe1] as const;
/** The LCD ground, and colours of the waterfall as it shows them: laid at 65 % over the ground. */
const GROUND = [0x0e, 0x10, 0x12] as const;
const onGround = (rgb: readonly number[]): number[] => rgb.map((c, k) => 0.65 * c + 0.35 * (GROUND[k] ?? 0));
const WHITE = onGround([0xff, 0xf6, 0xe8]);
const WATER_AMBER = onGround(AMBER);
const status = { ...panelStatus, bwLo: 500, bwHi: 3000, spec: true };

/** The row of backing pixels that a line centred on `level` covers whole. */
const row = (level: number): number => Math.floor(((level - 20) / 80) * H);

/** Counts the canvas calls that matter for cost: rows written, images drawn onto the panel's
 * canvas. */
async function countCalls(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const calls = { rows: [] as string[], blits: 0 };
    Object.assign(window, { canvasCalls: calls });
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      const image = args[0] as ImageData;
      calls.rows.push(`${image.width}x${image.height}`);
      (put as (...a: unknown[]) => void).apply(this, args);
    };
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      if (this.canvas.id === "cv") calls.blits += 1;
      (draw as (...a: unknown[]) => void).apply(this, args);
    };
  });
}
const canvasCalls = (page: Page): Promise<{ rows: string[]; blits: number }> =>
  page.evaluate(() => (window as unknown as { canvasCalls: { rows: string[]; blits: number } }).canvasCalls);

/** The device sends each line in turn; each is taken and drawn before the next. */
async function feed(page: Page, lines: string[], ms = 50): Promise<void> {
  for (const line of lines) {
    await pushLines(page, [line]);
    await page.clock.runFor(ms);
  }
}

/** How many pixels of backing column `col` are close to `rgb` (opaque-ish). */
const countInColumn = (page: Page, rgb: readonly number[], col: number): Promise<number> =>
  page.evaluate(
    ([want, c]) => {
      const cv = document.getElementById("cv") as HTMLCanvasElement;
      const data = cv.getContext("2d")?.getImageData(c, 0, 1, cv.height).data ?? new Uint8ClampedArray();
      let n = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (want.every((v, k) => Math.abs((data[i + k] ?? 0) - v) <= 24) && (data[i + 3] ?? 0) > 150) n += 1;
      }
      return n;
    },
    [rgb, col] as const,
  );

/** Moves the mouse over the canvas to the plot's frequency `hz`, halfway down. */
async function pointAt(page: Page, hz: number): Promise<void> {
  const box = await page.locator("#cv").boundingBox();
  if (box === null) throw new Error("the canvas has no box");
  await page.mouse.move(box.x + 34 + (hz / 6000) * (box.width - 34), box.y + box.height / 2);
}

const readout = (page: Page) => page.locator("#s_read");

test.use({ deviceScaleFactor: 2 });

test.describe("with a streaming device", () => {
  test.beforeEach(async ({ page }) => {
    await prepare(page);
    await countCalls(page);
    await connectPanel(page, { status });
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.clock.runFor(50);
  });

  test("peak hold: off at first; a thin light line on each bin's loudest output, falling 10 dB a second", async ({
    page,
  }) => {
    const button = page.locator("#s_peak");
    await expect(button).toHaveAttribute("aria-pressed", "false");
    await feed(page, [frame(90, 40), frame(90, 80)]);
    expect(await countLike(page, PEAK)).toBe(0);

    // Pressed, it holds the frame shown; one second later the peaks have fallen by 10 dB.
    await feed(page, [frame(90, 40)]);
    await button.click();
    await expect(button).toHaveAttribute("aria-pressed", "true");
    await page.clock.runFor(1000);
    await feed(page, [frame(90, 80)]);
    expect(await countLike(page, PEAK, row(50))).toBeGreaterThan(1000);
    expect(await countLike(page, AMBER, row(80))).toBeGreaterThan(1000); // the output as it is
    expect(await countLike(page, PEAK, row(40))).toBe(0);
    // Thin: one CSS pixel, two backing rows at most where it runs level.
    expect(await countInColumn(page, PEAK, x(4500))).toBeLessThanOrEqual(2);

    await page.clock.runFor(1950); // two seconds after the last frame
    await feed(page, [frame(90, 80)]);
    expect(await countLike(page, PEAK, row(70))).toBeGreaterThan(1000);
    await feed(page, [frame(90, 60)]); // louder than the fallen peak: the peak follows
    expect(await countLike(page, PEAK, row(60))).toBeGreaterThan(1000);
    expect(await countLike(page, PEAK, row(70))).toBe(0);

    await button.click();
    await page.clock.runFor(50);
    await expect(button).toHaveAttribute("aria-pressed", "false");
    expect(await countLike(page, PEAK)).toBe(0);
  });

  test("averaging draws the exponential average of known frames; the readout keeps the frame as sent", async ({
    page,
  }) => {
    const select = page.locator("#s_avg");
    await expect(select.locator("option")).toHaveText([
      "No averaging",
      "Average 2",
      "Average 4",
      "Average 8",
      "Average 16",
    ]);
    await expect(select).toHaveValue("1");
    await select.selectOption("2");
    await feed(page, [frame(70, 40), frame(90, 80)]);
    // Output: 40, then half the way to 80; input: 70, then half the way to 90.
    expect(await countLike(page, AMBER, row(60))).toBeGreaterThan(1000);
    expect(await countLike(page, AMBER, row(80))).toBe(0);
    expect(await countLike(page, AMBER, row(40))).toBe(0);
    await pointAt(page, 4500);
    await page.clock.runFor(50);
    await expect(readout(page)).toHaveText("4500 Hz · input -90 dB · output -80 dB");

    // A new choice starts again from the frame shown: 80, then a quarter of the way to 40.
    await select.selectOption("4");
    await feed(page, [frame(90, 40)]);
    expect(await countLike(page, AMBER, row(70))).toBeGreaterThan(1000);
    expect(await countLike(page, AMBER, row(60))).toBe(0);
    await page.clock.runFor(250);
    await expect(readout(page)).toHaveText("4500 Hz · input -90 dB · output -40 dB");

    await select.selectOption("1");
    await feed(page, [frame(90, 50)]);
    expect(await countLike(page, AMBER, row(50))).toBeGreaterThan(1000);
  });

  test("waterfall: one row per frame, newest on top, in the ramp's colours; a row and a blit per frame", async ({
    page,
  }) => {
    const button = page.locator("#s_water");
    await feed(page, [frame(90, 52)]);
    expect((await canvasCalls(page)).rows).toEqual([]); // nothing while off
    await button.click();
    await expect(button).toHaveAttribute("aria-pressed", "true");
    await page.clock.runFor(50);
    const drawsBefore = await draws(page);
    const blitsBefore = (await canvasCalls(page)).blits;
    await feed(page, [frame(90, 52), frame(90, 100), frame(90, 20), frame(90, 52)]);

    // Row 0 lies under the top grid line; below it the frames from newest to oldest, then nothing.
    const at = x(4500);
    near(await pixel(page, at, 1), WHITE, [255, 255]);
    near(await pixel(page, at, 2), GROUND, [255, 255]);
    near(await pixel(page, at, 3), WATER_AMBER, [255, 255]);
    expect((await pixel(page, at, 4))[3]).toBe(0);
    expect(await countLike(page, WHITE, 1)).toBeGreaterThan(1000);

    // Cost: each frame wrote one row of the plot's width; each draw blitted the waterfall (at most
    // in two parts) and the grid layer, never more.
    const calls = await canvasCalls(page);
    expect(calls.rows).toEqual(Array(4).fill("1132x1"));
    const drawn = (await draws(page)) - drawsBefore;
    expect(drawn).toBe(4);
    expect(calls.blits - blitsBefore).toBeLessThanOrEqual(3 * drawn);

    // A status that carries no frame adds no row.
    await pushStatus(page, { ...status, off: 3 });
    await page.clock.runFor(50);
    expect((await canvasCalls(page)).rows).toHaveLength(4);

    await button.click();
    await page.clock.runFor(50);
    await expect(button).toHaveAttribute("aria-pressed", "false");
    expect((await pixel(page, at, 1))[3]).toBe(0);
  });

  test("freeze: the picture stays while frames keep arriving, the cursor reads it; thawing shows the latest", async ({
    page,
  }) => {
    await page.locator("#s_water").click();
    await feed(page, [frame(70, 40)]);
    const button = page.locator("#s_freeze");
    await button.click();
    await expect(button).toHaveAttribute("aria-pressed", "true");
    await page.clock.runFor(50);
    const frozen = await picture(page);
    const rows = (await canvasCalls(page)).rows.length;

    await feed(page, [frame(60, 80), frame(60, 80)]);
    await pushStatus(page, { ...status, load: 77 });
    await page.clock.runFor(50);
    await expect(page.locator("#r_cpu")).toHaveText(/^77%/); // the data keeps arriving
    expect(await picture(page)).toBe(frozen);
    expect((await canvasCalls(page)).rows).toHaveLength(rows);
    await pointAt(page, 4500);
    await page.clock.runFor(50);
    await expect(readout(page)).toHaveText("4500 Hz · input -70 dB · output -40 dB");
    await page.mouse.move(0, 0);

    await button.click();
    await page.clock.runFor(50);
    await expect(button).toHaveAttribute("aria-pressed", "false");
    expect(await countLike(page, AMBER, row(80))).toBeGreaterThan(1000);
    expect(await countLike(page, AMBER, row(40))).toBe(0);
    // One row for the latest frame, none for those the freeze let by.
    expect((await canvasCalls(page)).rows).toHaveLength(rows + 1);
  });

  test("the cursor: pointer and keys place it on a bin; the readout names its frequency and levels", async ({
    page,
  }) => {
    const bins = Array.from({ length: 128 }, (_, k) => k);
    await feed(page, [profile(90, 90), frameOf(bins.map((k) => 40 + (k % 40)), bins.map((k) => 60 + (k % 30)))]);
    await expect(readout(page)).toHaveText("");

    await pointAt(page, 4500); // bin 96
    await page.clock.runFor(50);
    await expect(readout(page)).toHaveText("4500 Hz · input -56 dB · output -66 dB");
    // The cursor: a light line one CSS pixel wide at the bin, the height of the plot.
    const at = x(4500);
    expect(await countInColumn(page, CURSOR, at)).toBeGreaterThan(H - 20);
    expect(await countInColumn(page, CURSOR, at - 3)).toBe(0);
    await page.mouse.move(0, 0);
    await page.clock.runFor(50);
    await expect(readout(page)).toHaveText("");
    expect(await countInColumn(page, CURSOR, at)).toBe(0);

    // By keyboard: the canvas is a named stop in the tab order; focus brings the cursor to 1 kHz.
    const canvas = page.getByRole("img", { name: "Spectrum 0 to 6 kHz: input, output and noise threshold" });
    await expect(canvas).toHaveAttribute("tabindex", "0");
    await canvas.focus();
    await expect(readout(page)).toHaveText("984 Hz · input -61 dB · output -81 dB");
    const say = page.locator("#s_say");
    for (const [key, text] of [
      ["ArrowRight", "1031 Hz · input -62 dB · output -82 dB"],
      ["PageUp", "2016 Hz · input -43 dB · output -73 dB"],
      ["ArrowDown", "1969 Hz · input -42 dB · output -72 dB"],
      ["End", "5953 Hz · input -47 dB · output -67 dB"],
      ["Home", "0 Hz · input -40 dB · output -60 dB"],
    ] as const) {
      await page.keyboard.press(key);
      await expect(readout(page), key).toHaveText(text);
      await expect(say, key).toHaveText(text); // said once per key
    }
    expect(await page.evaluate(() => window.scrollY)).toBe(0); // the keys moved the cursor, not the page

    // New frames under a resting cursor: the readout follows them a quarter of a second after it
    // was last written (a text that changes with every frame cannot be read), the live region
    // stays quiet.
    await feed(page, [frame(55, 75), frame(56, 76)]);
    await expect(readout(page)).toHaveText("0 Hz · input -40 dB · output -60 dB");
    await page.clock.runFor(150);
    await expect(readout(page)).toHaveText("0 Hz · input -56 dB · output -76 dB");
    await expect(say).toHaveText("0 Hz · input -40 dB · output -60 dB");

    await page.keyboard.press("Tab");
    await page.clock.runFor(50);
    await expect(readout(page)).toHaveText("");
  });

  test("Save image: a PNG of the canvas with a caption line, offered as velmora-spectrum-<date>.png", async ({
    page,
  }) => {
    await page.locator("#s_peak").click();
    await page.locator("#s_water").click();
    await feed(page, [frame(70, 52), frame(70, 60)]);
    const got: { download: Download | null } = { download: null };
    void page.waitForEvent("download").then((d) => (got.download = d));
    await page.getByRole("button", { name: "Save image" }).click();
    // The picture is made outside the page's paused clock; the shell is asked within it. The
    // wait is by the wall clock, so a busy machine only makes it slower.
    const until = Date.now() + 30_000;
    while (got.download === null && Date.now() < until) {
      await page.clock.runFor(50);
      await page.waitForTimeout(20);
    }
    const download = got.download;
    if (download === null) throw new Error("no download");
    expect(download.suggestedFilename()).toMatch(/^velmora-spectrum-\d{4}-\d\d-\d\d-\d{6}\.png$/);
    const bytes = await readFile(await download.path());
    expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([1200, 380 + 40]);

    // The picture itself: the LCD ground where nothing is drawn, the curves, the waterfall, and a
    // caption line of label-grey text under the plot.
    const seen = await page.evaluate(
      async ([png, rows]) => {
        const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))]));
        const cv = document.createElement("canvas");
        cv.width = bitmap.width;
        cv.height = bitmap.height;
        const ctx = cv.getContext("2d");
        if (!ctx) throw new Error("no context");
        ctx.drawImage(bitmap, 0, 0);
        const at = (px: number, py: number): number[] => Array.from(ctx.getImageData(px, py, 1, 1).data);
        const caption = ctx.getImageData(0, 380, cv.width, 40).data;
        let text = 0;
        for (let i = 0; i < caption.length; i += 4) if ((caption[i] ?? 0) > 80) text += 1;
        return { corner: at(2, 2), output: at(rows.x, rows.out), peak: at(rows.x, rows.peak), water: at(rows.x, 1), text };
      },
      [bytes.toString("base64"), { x: x(4500), out: row(60), peak: row(52.5) }] as const,
    );
    near(seen.corner as RGBA, GROUND, [255, 255]);
    near(seen.output as RGBA, AMBER, [255, 255]);
    near(seen.peak as RGBA, PEAK, [255, 255]);
    near(seen.water as RGBA, WATER_AMBER, [255, 255]); // the older frame's row, at 52 dB
    expect(seen.text).toBeGreaterThan(200);

    // The shell's word on where it went: the button says so for a moment, naming the file written.
    const name = download.suggestedFilename();
    const written = name.replace(".png", " (1).png");
    await emitEvent(page, "download-done", { name, path: `/home/user/Downloads/${written}` });
    await page.clock.runFor(50);
    await expect(page.locator("#s_png")).toHaveText("Saved");
    await expect(page.locator("#s_pngSay")).toHaveText(`Saved to ${written}`);
    await page.clock.runFor(1500);
    await expect(page.locator("#s_png")).toHaveText("Save image");
  });
});

test("the choices are kept across a reload, the freeze is not", async ({ page }) => {
  await connectPanel(page, { status });
  await page.locator("#s_peak").click();
  await page.locator("#s_water").click();
  await page.locator("#s_avg").selectOption("8");
  await page.locator("#s_freeze").click();
  await page.reload();
  await expect(page.locator("#s_peak")).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#s_water")).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#s_freeze")).toHaveAttribute("aria-pressed", "false");
  await expect(page.locator("#s_avg")).toHaveValue("8");
  expect(
    await page.evaluate(() => ["vl.specPeak", "vl.specAvg", "vl.specWater"].map((k) => localStorage.getItem(k))),
  ).toEqual(["1", "8", "1"]);
});

/** The tool row under the spectrum, inside its panel. */
const TOOL_ROW = { panel: ".spec", parts: ".stools > *" };

test("the tool row fits every window size in every language, with the readout showing", async ({ page }) => {
  await connectPanel(page, { status });
  await pushLines(page, [frame(100, 100)]);
  for (const [width, height] of WINDOW_SIZES) {
    await page.setViewportSize({ width, height });
    for (const code of ["de", "fr", "it", "es", "en"]) {
      await page.locator("#lang").selectOption(code);
      await expect(page.locator("html")).toHaveAttribute("lang", code);
      await page.locator("#cv").focus();
      await page.keyboard.press("End"); // the longest reading: four digits and three-digit levels
      await expect(readout(page)).not.toHaveText("");
      expect.soft(await rowFaults(page, TOOL_ROW), `${code} at ${width}x${height}`).toEqual([]);
      await page.locator("#cv").blur();
    }
  }
});

test.describe("for the README", () => {
  test.use({ deviceScaleFactor: 1 });

  test("peak hold and the waterfall over a few seconds of speech and carriers", async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 880 });
    await connectPanel(page, { status: { ...status, bwLo: 150, bwHi: 3600 } });
    await page.locator("#s_peak").click();
    await page.locator("#s_water").click();
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await pushLines(page, [profile(81, 81)]);
    // A receiver's hiss, three formants that come and go at a syllable's pace, and two carriers;
    // the output as the filter leaves it: hiss pushed down, the band's edges cut.
    // Twelve seconds at 20 frames a second, ending as a syllable fades under its held peaks.
    let seed = 7;
    const noise = (): number => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return (seed / 2147483648 - 0.5) * 6;
    };
    const lines: string[] = [];
    for (let t = 0; t <= 246; t += 1) {
      const s = t / 20;
      const speech = Math.max(0, Math.sin(2 * Math.PI * 1.5 * s)) * (Math.sin((2 * Math.PI * s) / 5) > -0.2 ? 1 : 0);
      const inp: number[] = [];
      const out: number[] = [];
      for (let k = 0; k < 128; k += 1) {
        const hz = k * 46.875;
        let level = 80 - 6 * Math.exp(-hz / 800) + (6 * hz) / 6000 + noise();
        [500, 1500, 2500].forEach((f, i) => {
          const d = (hz - f) / (180 + 80 * i);
          if (speech > 0.05) level = Math.min(level, 40 + 8 * i + 6 * d * d - 20 * Math.log10(speech));
        });
        if (Math.abs(hz - 1000) < 47) level = Math.min(level, 42);
        if (Math.abs(hz - 2200) < 47) level = Math.min(level, 55);
        inp.push(Math.round(Math.min(Math.max(level, 0), 254)));
        const hiss = level > 76;
        const edge = hz < 150 || hz > 3600 ? 30 : 0;
        out.push(Math.round(Math.min(Math.max(level + (hiss ? 20 : 0) + edge, 0), 254)));
      }
      lines.push(frameOf(inp, out));
    }
    await feed(page, lines);
    await pointAt(page, 1250);
    await page.clock.runFor(50);
    await expect(readout(page)).not.toHaveText("");
    await page.locator(".spec").screenshot({ path: join(shotDir(), "spectrum-tools.png") });
  });
});
