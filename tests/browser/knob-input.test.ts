// The knobs on the built page over the fake shell: real wheel, drag, keys, double-click and step
// buttons, the 80 ms send window, the 600 ms hold-off, locked and picking knobs, a failed "SET".
// Time is Playwright's paused clock, advanced by hand; the page's own constants stay as they are.
import { expect, test, type Locator, type Page } from "@playwright/test";
import { clearWritten, pushLines, pushStatus, setAnswer } from "./fake-device";
import { connectPanel, panelStatus, requests } from "./panel-device";

const knob = (page: Page, label: string): Locator =>
  page.locator(".knob", { has: page.getByRole("slider", { name: label, exact: true }) });
const dial = (page: Page, label: string): Locator => page.getByRole("slider", { name: label, exact: true });
const shown = (page: Page, label: string): Locator => knob(page, label).locator(".ktext");

/** Stops the page's clock; from here on time moves only by `tick`. */
async function pause(page: Page): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}
/** Lets `ms` of page time pass; 1 ms is enough for the fake shell to pass lines on. */
const tick = (page: Page, ms = 1): Promise<void> => page.clock.runFor(ms);
/** Lets one display frame pass: the panel and the log draw what came in since the last. */
const frame = (page: Page): Promise<void> => page.clock.runFor(16);

async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = await locator.boundingBox();
  if (box === null) throw new Error("the dial is not laid out");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const sets = async (page: Page): Promise<string[]> =>
  (await requests(page)).filter((r) => r.startsWith("SET "));

test.beforeEach(async ({ page }) => {
  await connectPanel(page);
  await expect(page.locator("#knobs > .knob")).toHaveCount(7);
  await clearWritten(page);
  await pause(page);
});

test("seven knobs in the device's order with their labels, values and ranges", async ({ page }) => {
  await expect(page.locator("#knobs .kname")).toHaveText([
    "THRESHOLDPOT",
    "FLOORPOT",
    "BANDPOT",
    "TREBLE",
    "PRESENCE",
    "OUT GAIN",
    "RESO",
  ]);
  await expect(page.locator("#knobs .ktext")).toHaveText(["0", "-20", "2.3k", "0", "+0", "+6", "3"]);
  await expect(page.locator("#knobs .ksub")).toHaveText(["dB", "dB", "150–2327", "dB", "dB", "dB", "/10"]);
  await expect(knob(page, "FLOOR").locator(".krange span")).toHaveText(["0", "-40"]);
  await expect(dial(page, "BAND")).toHaveAttribute("aria-valuetext", "2.3k 150–2327");
});

test("five quick wheel notches send the first value at once and the last at the end", async ({ page }) => {
  const c = await centre(dial(page, "OUT GAIN"));
  await page.mouse.move(c.x, c.y);
  for (let i = 0; i < 5; i += 1) await page.mouse.wheel(0, -100);
  await tick(page);
  await expect(shown(page, "OUT GAIN")).toHaveText("+8.5");
  expect(await sets(page)).toEqual(["SET vol=6.5"]);
  await tick(page, 100);
  expect(await sets(page)).toEqual(["SET vol=6.5", "SET vol=8.5"]);
  // The page did not scroll under the wheel.
  expect(await page.evaluate(() => window.scrollY)).toBe(0);
  await page.mouse.wheel(0, 100);
  await tick(page);
  expect(await sets(page)).toEqual(["SET vol=6.5", "SET vol=8.5", "SET vol=8"]);
});

test("a vertical drag sweeps the dial in 180 px, with Shift in 600 px", async ({ page }) => {
  const c = await centre(dial(page, "OUT GAIN"));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await expect(dial(page, "OUT GAIN")).toHaveClass(/\bdrag\b/);
  await page.mouse.move(c.x, c.y - 45, { steps: 3 });
  await page.mouse.move(c.x + 30, c.y - 90, { steps: 3 });
  await page.mouse.up();
  await expect(dial(page, "OUT GAIN")).not.toHaveClass(/\bdrag\b/);
  await tick(page, 100);
  await expect(shown(page, "OUT GAIN")).toHaveText("+15"); // half the dial (0..18) up from 6
  expect((await sets(page)).at(-1)).toBe("SET vol=15");

  await clearWritten(page);
  await page.keyboard.down("Shift");
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y + 150, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up("Shift");
  await tick(page, 100);
  await expect(shown(page, "OUT GAIN")).toHaveText("+10.5"); // a quarter of the dial down
  expect((await sets(page)).at(-1)).toBe("SET vol=10.5");
});

test("a potentiometer dial that runs downward: dragging up lowers the value", async ({ page }) => {
  const c = await centre(dial(page, "FLOOR"));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 45, { steps: 2 });
  await page.mouse.up();
  await tick(page, 100);
  await expect(shown(page, "FLOOR")).toHaveText("-30");
  await dial(page, "FLOOR").press("Home");
  await tick(page, 100);
  await expect(shown(page, "FLOOR")).toHaveText("0");
  await page.getByRole("button", { name: "FLOOR +" }).click();
  await tick(page, 100);
  // The drag's first step went at once, its last at the end of the window.
  expect(await sets(page)).toEqual(["SET floor=-25", "SET floor=-30", "SET floor=0", "SET floor=-1"]);
});

test("keys, double-click and the step buttons", async ({ page }) => {
  const d = dial(page, "THRESHOLD");
  await d.focus();
  const steps: [string, string][] = [
    // The potentiometer's travel, -10..10, is the dial: PageUp is a tenth of it, 4 steps.
    ["PageUp", "2"],
    ["ArrowRight", "2.5"],
    ["ArrowDown", "2"],
    ["PageDown", "0"],
    ["Home", "-10"],
    ["End", "10"],
    ["ArrowLeft", "9.5"],
  ];
  for (const [key] of steps) {
    await page.keyboard.press(key);
    await tick(page, 100);
  }
  await d.dblclick();
  await tick(page, 100);
  await page.getByRole("button", { name: "THRESHOLD \u2212" }).click();
  await tick(page, 100);
  await page.getByRole("button", { name: "THRESHOLD +" }).click();
  await tick(page, 100);
  expect(await sets(page)).toEqual([
    ...steps.map(([, v]) => `SET off=${v}`),
    "SET off=0",
    "SET off=-0.5",
    "SET off=0",
  ]);
  await expect(d).toHaveAttribute("aria-valuenow", "0");
  await expect(d).toHaveAttribute("aria-valuetext", "0 dB");
  expect(await page.evaluate(() => window.scrollY)).toBe(0); // PageDown and End were taken
});

test("a status 300 ms after a change is ignored, the same status 700 ms after it is shown", async ({ page }) => {
  await dial(page, "OUT GAIN").focus();
  await page.keyboard.press("ArrowUp");
  await tick(page);
  expect(await sets(page)).toEqual(["SET vol=6.5"]);
  await tick(page, 299);
  await pushStatus(page, { ...panelStatus, vol: 6, up: 13 });
  await tick(page);
  await frame(page);
  await expect(page.locator("#foot")).toHaveText(/up 13 s$/);
  await expect(shown(page, "OUT GAIN")).toHaveText("+6.5");
  await tick(page, 399);
  await pushStatus(page, { ...panelStatus, vol: 6, up: 14 });
  await tick(page);
  await frame(page);
  await expect(page.locator("#foot")).toHaveText(/up 14 s$/);
  await expect(shown(page, "OUT GAIN")).toHaveText("+6");
  expect(await sets(page)).toEqual(["SET vol=6.5"]);
});

test("with the control source POT a potentiometer knob ignores input; others stay free", async ({ page }) => {
  await pushStatus(page, { ...panelStatus, ctrl: "POT", off: 2, pickup: ["off"] });
  await tick(page);
  await frame(page);
  const k = knob(page, "THRESHOLD");
  await expect(k).toHaveClass(/\blocked\b/);
  await expect(k).toHaveClass(/\bpicking\b/);
  await expect(k.locator(".kpick")).toBeVisible();
  await expect(k.locator(".kpick")).toHaveText("turn to pick up");
  await expect(dial(page, "THRESHOLD")).toHaveAttribute("title", "controlled by the potentiometer");
  await expect(k.locator(".kpm button").first()).toHaveCSS("pointer-events", "none");
  await expect(shown(page, "THRESHOLD")).toHaveText("+2");
  // A patch without a pick-up list leaves the marks as they were.
  await pushLines(page, ['#E {"up":20}']);
  await tick(page);
  await frame(page);
  await expect(page.locator("#foot")).toHaveText(/up 20 s$/);
  await expect(k).toHaveClass(/\bpicking\b/);

  const c = await centre(dial(page, "THRESHOLD"));
  await page.mouse.move(c.x, c.y);
  await page.mouse.wheel(0, -100);
  await dial(page, "THRESHOLD").focus();
  for (const key of ["ArrowUp", "PageUp", "Home", "End"]) await page.keyboard.press(key);
  // Forced: the dial says it is disabled, and a real double-click must still change nothing.
  await dial(page, "THRESHOLD").dblclick({ force: true });
  for (const b of await k.locator(".kpm button").all()) await b.dispatchEvent("click");
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 60, { steps: 2 });
  await page.mouse.up();
  await tick(page, 100);
  expect(await sets(page)).toEqual([]);
  await expect(shown(page, "THRESHOLD")).toHaveText("+2");

  // The knob without a potentiometer is not locked.
  await expect(knob(page, "TREBLE")).not.toHaveClass(/\blocked\b/);
  await dial(page, "TREBLE").press("ArrowUp");
  await tick(page);
  expect(await sets(page)).toEqual(["SET hfRel=0.5"]);
  await expect(shown(page, "TREBLE")).toHaveText("-0.5");

  // An empty pick-up list clears the mark; the lock ends with the control source.
  await tick(page, 700);
  await pushStatus(page, { ...panelStatus, ctrl: "MIX", off: 2, pickup: [] });
  await tick(page);
  await frame(page);
  await expect(k).not.toHaveClass(/\blocked|picking\b/);
  await expect(k.locator(".kpick")).toBeHidden();
  await expect(dial(page, "THRESHOLD")).toHaveAttribute("title", "");
});

test("a locked knob is disabled with its reason as description, until the lock ends", async ({ page }) => {
  const controls = (label: string): Locator[] => [
    dial(page, label),
    page.getByRole("button", { name: `${label} \u2212`, exact: true }),
    page.getByRole("button", { name: `${label} +`, exact: true }),
  ];
  for (const c of controls("THRESHOLD")) {
    await expect(c).not.toHaveAttribute("aria-disabled", /./);
    await expect(c).toHaveAccessibleDescription("");
  }
  await pushStatus(page, { ...panelStatus, ctrl: "POT", pickup: ["off"] });
  await tick(page);
  await frame(page);
  for (const c of controls("THRESHOLD")) {
    await expect(c).toHaveAttribute("aria-disabled", "true");
    await expect(c).toBeDisabled();
    await expect(c).toHaveAccessibleDescription("controlled by the potentiometer turn to pick up");
  }
  // A knob without a potentiometer stays free and undescribed.
  for (const c of controls("TREBLE")) {
    await expect(c).toBeEnabled();
    await expect(c).toHaveAccessibleDescription("");
  }
  // Picked up, still locked.
  await pushStatus(page, { ...panelStatus, ctrl: "POT", pickup: [] });
  await tick(page);
  await frame(page);
  await expect(dial(page, "THRESHOLD")).toHaveAccessibleDescription("controlled by the potentiometer");
  await expect(dial(page, "THRESHOLD")).toHaveAttribute("aria-disabled", "true");
  // The lock ends with the control source.
  await pushStatus(page, { ...panelStatus, ctrl: "MIX", pickup: [] });
  await tick(page);
  await frame(page);
  for (const c of controls("THRESHOLD")) {
    await expect(c).toBeEnabled();
    await expect(c).not.toHaveAttribute("aria-disabled", /./);
    await expect(c).toHaveAccessibleDescription("");
  }
});

test("a sideways wheel leaves the knob alone and the page free to scroll sideways", async ({ page }) => {
  await page.evaluate(() => {
    const seen: [number, number, boolean][] = [];
    Object.assign(window, { wheels: seen });
    // After the dial's own listener: whether the event kept its default.
    document.addEventListener("wheel", (e) => seen.push([e.deltaX, e.deltaY, e.defaultPrevented]));
  });
  const c = await centre(dial(page, "OUT GAIN"));
  await page.mouse.move(c.x, c.y);
  await page.mouse.wheel(100, 0);
  await page.mouse.wheel(-100, 0);
  await tick(page, 100);
  expect(await sets(page)).toEqual([]);
  await expect(shown(page, "OUT GAIN")).toHaveText("+6");
  // The same place takes an upward scroll: the sideways ones did reach the dial.
  await page.mouse.wheel(0, -100);
  await tick(page, 100);
  expect(await sets(page)).toEqual(["SET vol=6.5"]);
  const wheels = await page.evaluate(() => (window as unknown as { wheels: unknown[] }).wheels);
  expect(wheels).toEqual([
    [100, 0, false],
    [-100, 0, false],
    [0, -100, true],
  ]);
});

test("a failed SET keeps the user's value and logs an [app] line", async ({ page }) => {
  await setAnswer(page, "SET", { ok: false, text: "range" });
  await dial(page, "RESO").press("ArrowUp");
  await tick(page, 10);
  await frame(page);
  await expect(page.locator("#log > div.err")).toHaveText(["[app] reso: range"]);
  await expect(shown(page, "RESO")).toHaveText("4");
  await tick(page, 700);
  await pushStatus(page, { ...panelStatus, reso: 3 });
  await tick(page);
  await frame(page);
  await expect(shown(page, "RESO")).toHaveText("3");
});

test("a parameter value that is not a number leaves its knob where it was", async ({ page }) => {
  await pushStatus(page, { ...panelStatus, vol: "loud", reso: 9 });
  await tick(page);
  await frame(page);
  await expect(shown(page, "RESO")).toHaveText("9");
  await expect(shown(page, "OUT GAIN")).toHaveText("+6");
});
