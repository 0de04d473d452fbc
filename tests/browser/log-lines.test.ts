// The log's line handling in a real layout engine (scrolling needs one). The page offers no way
// to feed lines before the device link exists, so the log module is bundled from its source and
// run on the built document's own log element.
import { expect, test, type Page } from "@playwright/test";
import { connectOverUsb, installFakeDevice } from "./fake-device";
import { bundlePageModules, pageUrl } from "./page";

const logModule = bundlePageModules(
  `import { appendLog, toggleLogPause } from "./log";
      Object.assign(window, { testLog: { appendLog, toggleLogPause } });`,
);

declare global {
  interface Window {
    testLog: { appendLog(text: string, className?: string): void; toggleLogPause(): void };
  }
}

async function open(page: Page): Promise<void> {
  // Connected to the scripted device, so that the connect dialog no longer covers the log.
  await installFakeDevice(page);
  await page.goto(pageUrl());
  await connectOverUsb(page);
  await page.addScriptTag({ content: logModule });
}

/** Appends the lines within one display frame, and waits until that frame has shown them. */
async function append(page: Page, lines: string[], className = ""): Promise<void> {
  await page.evaluate(
    ([texts, cls]) => {
      for (const text of texts) window.testLog.appendLog(text, cls);
    },
    [lines, className] as const,
  );
  // Frame callbacks run in the order they were asked for: the log's comes first.
  await page.evaluate(() => new Promise<void>((shown) => requestAnimationFrame(() => shown())));
}

test("keeps the latest 80 lines", async ({ page }) => {
  await open(page);
  const lines95 = Array.from({ length: 95 }, (_, i) => `line ${i}`);
  await append(page, lines95.slice(0, 50));
  await append(page, lines95.slice(50));
  const lines = page.locator("#log > div");
  await expect(lines).toHaveCount(80);
  await expect(lines.first()).toHaveText("line 15");
  await expect(lines.last()).toHaveText("line 94");
});

test("markup in a line is shown as text", async ({ page }) => {
  await open(page);
  const text = '<b>bold</b> <img src=x onerror="document.title=1">';
  await append(page, [text], "err");
  await expect(page.locator("#log > div.err")).toHaveText(text);
  await expect(page.locator("#log b, #log img")).toHaveCount(0);
  await expect(page).toHaveTitle("ZELVAN Velmora");
});

test("follows the end only while the reader is there", async ({ page }) => {
  await open(page);
  const log = page.locator("#log");
  const gap = (): Promise<number> =>
    log.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
  await append(page, Array.from({ length: 40 }, (_, i) => `first ${i}`));
  expect(await log.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  expect(await gap()).toBeLessThanOrEqual(1);

  await log.evaluate((el) => {
    el.scrollTop = 0;
  });
  await append(page, ["while reading above"]);
  expect(await log.evaluate((el) => el.scrollTop)).toBe(0);
});

test("while paused lines are counted, not shown; resuming starts a fresh count", async ({
  page,
}) => {
  await open(page);
  await append(page, ["before"]);
  await page.evaluate(() => window.testLog.toggleLogPause());
  await append(page, ["a", "b", "c"]);
  await expect(page.locator("#log > div")).toHaveText(["before"]);
  await expect(page.locator("#logSkipped")).toBeVisible();
  await expect(page.locator("#logSkipped")).toHaveText("+3");

  // Clearing while paused empties the list and keeps the pause and its count.
  await page.locator("#logClear").click();
  await expect(page.locator("#log > div")).toHaveCount(0);
  await expect(page.locator("#logSkipped")).toHaveText("+3");

  await page.evaluate(() => window.testLog.toggleLogPause());
  await expect(page.locator("#logSkipped")).toBeHidden();
  await append(page, ["after"]);
  await expect(page.locator("#log > div")).toHaveText(["after"]);
});
