// What the panel costs while nothing changes and what it keeps while streaming: no animation runs
// on a connected panel, a repeated status writes nothing, and thousands of spectrum frames, statuses
// and resizes leave the node, listener and heap counts where they were after the first few.
import { expect, test, type CDPSession, type Page } from "@playwright/test";
import { pushLines } from "./fake-device";
import { connectPanel, panelStatus } from "./panel-device";

const hex = (bytes: number[]): string => bytes.map((b) => b.toString(16).padStart(2, "0")).join("");
const frame = (n: number, bins = 128): string =>
  "#P " + hex(Array.from({ length: 2 * bins }, (_, k) => 20 + ((k * 7 + n) % 80)));

/** Nodes, listeners and used JS heap after a full garbage collection. */
async function retained(cdp: CDPSession): Promise<{ nodes: number; listeners: number; heap: number }> {
  await cdp.send("HeapProfiler.collectGarbage");
  const dom = await cdp.send("Memory.getDOMCounters");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return { nodes: dom.nodes, listeners: dom.jsEventListeners, heap: usedSize };
}

/** Streams `count` frames with a status every tenth, as the device does, and lets them draw. */
async function stream(page: Page, from: number, count: number): Promise<void> {
  for (let n = from; n < from + count; n += 50) {
    const lines: string[] = [];
    for (let k = n; k < n + 50; k += 1) {
      lines.push(frame(k));
      if (k % 10 === 0) lines.push(`#E {"up":${k},"load":${20 + (k % 30)}}`);
    }
    await pushLines(page, lines);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));
  }
}

test("a connected panel runs no animation, with keys on and off", async ({ page }) => {
  await connectPanel(page);
  expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
  await pushLines(page, ['#E {"mode":"B","bwOpen":true,"learn":"run","ctrl":"POT"}']);
  await expect(page.locator("#r_mode")).toHaveText("PASSTHR.");
  expect(await page.evaluate(() => document.getAnimations().map((a) => String(a)))).toEqual([]);
});

test("a repeated status changes no node, text or attribute", async ({ page }) => {
  await connectPanel(page);
  await page.evaluate(() => {
    const w = window as unknown as { writes: string[] };
    w.writes = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const at = r.target instanceof Element ? r.target : r.target.parentElement;
        w.writes.push(`${at?.id || at?.className || "?"} ${r.type}`);
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await pushLines(page, [`#S ${JSON.stringify(panelStatus)}`, `#E {"up":${panelStatus.up}}`]);
  await pushLines(page, ['#E {"up":13}']);
  await expect(page.locator("#foot")).toContainText("13 s");
  expect(await page.evaluate(() => (window as unknown as { writes: string[] }).writes)).toEqual([
    "foot childList",
  ]);
});

test("streaming keeps no frames, nodes or listeners", async ({ page }) => {
  await connectPanel(page, { via: "wifi" });
  const cdp = await page.context().newCDPSession(page);
  await stream(page, 0, 200);
  const before = await retained(cdp);
  for (let round = 0; round < 4; round += 1) {
    await page.setViewportSize({ width: 1000 + 60 * round, height: 880 });
    await stream(page, 200 + 1000 * round, 1000);
  }
  await page.setViewportSize({ width: 1280, height: 880 });
  await stream(page, 5000, 100);
  const after = await retained(cdp);
  // A text written anew may still be held by the collector: a few nodes, never one a frame.
  expect(after.nodes).toBeLessThanOrEqual(before.nodes + 20);
  expect(after.listeners).toBe(before.listeners);
  // 4000 frames of 256 levels held would be over 1 MB; the heap may wander by far less.
  expect(after.heap - before.heap).toBeLessThan(512 * 1024);
});
