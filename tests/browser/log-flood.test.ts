// A device that floods the page: thousands of log lines at once, with statuses among them. The log
// shows the newest 80 after one line telling how many it could not show, the panel shows the last
// status, and the page still answers a click at once.
import { expect, test } from "@playwright/test";
import { clearWritten, pushLines } from "./fake-device";
import { connectPanel, requests } from "./panel-device";

const skipped = (n: number): string =>
  `${n} lines skipped (the device sent faster than they can be shown)`;
const numbered = (name: string, from: number, to: number): string[] =>
  Array.from({ length: to - from + 1 }, (_, i) => `${name} ${from + i}`);

test("a burst of 5000 lines shows the last 80 after the skipped line, and a click works right after", async ({
  page,
}) => {
  await connectPanel(page);
  await clearWritten(page);
  const burst = numbered("#L flood", 1, 5000);
  burst.splice(2500, 0, '#E {"up":4242}');
  // One batch from the shell: all of it arrives within one display frame.
  await pushLines(page, burst);

  const lines = page.locator("#log > div");
  await expect(lines.last()).toHaveText("flood 5000");
  expect(await lines.allTextContents()).toEqual([skipped(4920), ...numbered("flood", 4921, 5000)]);
  await expect(lines.first()).toHaveClass("err");
  await expect(page.locator("#foot")).toHaveText(/ · up 4242 s$/);

  await page.locator('[data-mode="N"]').click();
  await expect.poll(() => requests(page)).toEqual(["MODE N"]);
});

test("bursts over many frames keep the newest line last and never more than 80 lines and one", async ({
  page,
}) => {
  await connectPanel(page);
  for (let b = 0; b < 10; b += 1) await pushLines(page, numbered("#L more", b * 1000 + 1, b * 1000 + 1000));

  const lines = page.locator("#log > div");
  await expect(lines.last()).toHaveText("more 10000");
  const texts = await lines.allTextContents();
  // However the batches fell into frames: the newest lines in order, after at most one skipped line.
  const kept = texts[0]?.endsWith("(the device sent faster than they can be shown)") ? texts.slice(1) : texts;
  expect(kept).toEqual(numbered("more", 10001 - kept.length, 10000));
  expect(kept.length).toBe(80);
  await page.locator("#logPause").click();
  await expect(page.locator("#logPause")).toHaveAttribute("aria-pressed", "true");
});
