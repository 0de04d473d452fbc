// The page with the keyboard alone, from load to the firmware dialog and back: connect, switch
// the mode, turn a knob by arrow keys and by Page Up, open the firmware dialog, go round it with
// Tab, close it with Escape, and find focus on the button that opened it. No pointer event is
// ever sent: the page counts any that reach it.
import { expect, test, type Locator, type Page } from "@playwright/test";
import { installFakeDevice } from "./fake-device";
import { pageUrl } from "./page";
import { panelInfo, panelStatus, requests } from "./panel-device";

/** What has focus: its id, else its accessible name, and whether it sits in the firmware card. */
const focus = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!(a instanceof HTMLElement) || a === document.body) return { name: "", inFirmware: false };
    return {
      name: a.id || a.getAttribute("aria-label") || (a.textContent ?? "").trim(),
      inFirmware: a.closest("#fw .card") !== null,
    };
  });

/** Presses Tab until `target` has focus; fails after `max` presses. */
async function tabTo(page: Page, target: Locator, max = 60): Promise<void> {
  for (let n = 1; n <= max; n += 1) {
    await page.keyboard.press("Tab");
    if (await target.evaluate((el) => el === document.activeElement)) return;
  }
  throw new Error(`${String(target)} not reached in ${max} presses of Tab`);
}

const pointerEvents = (page: Page): Promise<string[]> =>
  page.evaluate(() => (window as unknown as { __pointer: string[] }).__pointer);

test("keyboard only: connect, mode, a knob, the firmware dialog and back", async ({ page }) => {
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, "__pointer", { value: seen });
    for (const type of ["pointerdown", "pointerup", "pointermove", "mousedown", "mouseup", "wheel", "touchstart"]) {
      window.addEventListener(type, () => seen.push(type), { capture: true });
    }
  });
  await installFakeDevice(page, { info: panelInfo, status: panelStatus });
  await page.goto(pageUrl());

  // The connect dialog has focus from the start, on its USB button.
  await expect(page.locator("#c_port option")).not.toHaveCount(0);
  expect((await focus(page)).name).toBe("c_usb");
  await page.keyboard.press("Enter");
  await expect(page.locator("#connect")).toBeHidden();
  await expect(page.locator("#r_cpu")).not.toHaveText("–");

  // Mode: the Passthrough key, reached by Tab and pressed with Space.
  await tabTo(page, page.locator('[data-mode="B"]'));
  await page.keyboard.press("Space");
  await expect.poll(() => requests(page)).toContain("MODE B");

  // A knob by arrow key and by Page Up: Treble, 0..12 in steps of 0.5, a tenth of it is 2 steps.
  await tabTo(page, page.getByRole("slider", { name: "TREBLE", exact: true }));
  await page.keyboard.press("ArrowUp");
  await expect.poll(() => requests(page)).toContain("SET hfRel=0.5");
  await page.keyboard.press("PageUp");
  await expect.poll(async () => (await requests(page)).at(-1)).toBe("SET hfRel=1.5");

  // The firmware dialog: focus moves in, and Tab goes round inside it, both ways, twice over.
  const before = (await requests(page)).filter((r) => !r.startsWith("SET "));
  await tabTo(page, page.locator("#o_fw"));
  await page.keyboard.press("Enter");
  await expect(page.locator("#fw")).toBeVisible();
  expect(await focus(page)).toEqual({ name: "fw_choose", inFirmware: true });
  const stops = new Set<string>();
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let n = 0; n < 5; n += 1) {
      await page.keyboard.press(key);
      const now = await focus(page);
      expect(now.inFirmware, `${key} ${n + 1}: ${now.name}`).toBe(true);
      stops.add(now.name);
    }
  }
  expect([...stops].sort()).toEqual(["fw_choose", "fw_close"]);

  // Escape closes it, and focus is back on the button that opened it.
  await page.keyboard.press("Escape");
  await expect(page.locator("#fw")).toBeHidden();
  expect((await focus(page)).name).toBe("o_fw");
  // Nothing pressed inside the dialog reached the page behind it.
  expect((await requests(page)).filter((r) => !r.startsWith("SET "))).toEqual(before);

  expect(await pointerEvents(page)).toEqual([]);
});
