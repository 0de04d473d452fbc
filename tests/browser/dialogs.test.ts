// The two dialogs as modal dialogs on the built page over the scripted shell and device: focus
// moves in when they open and stays inside for Tab and Shift+Tab, the page behind is inert,
// Escape closes the firmware dialog exactly when its Close button would, focus goes back where
// it came from; and in short windows the overlay scrolls so that every card is whole.
import { expect, test, type Page } from "@playwright/test";
import { join } from "node:path";
import { makeImage } from "../../page/src/firmware/testing";
import { installFakeDevice, setAnswer } from "./fake-device";
import { pageUrl, shotDir } from "./page";
import { connectPanel, requests } from "./panel-device";

/** The id of the focused element ("" for the page itself) and whether it is inside `card`. */
const focusIn = (page: Page, card: string) =>
  page.evaluate((c) => {
    const a = document.activeElement;
    const id = a instanceof HTMLElement && a !== document.body ? a.id : "";
    return { id, inside: a?.closest(c) != null };
  }, card);

/** Presses `key` `times` times; each time focus must stay inside `card`. Returns the stops. */
async function walk(page: Page, card: string, key: string, times: number): Promise<string[]> {
  const stops: string[] = [];
  for (let n = 1; n <= times; n += 1) {
    await page.keyboard.press(key);
    const now = await focusIn(page, card);
    expect(now.inside, `${key} ${n} went to "${now.id}"`).toBe(true);
    stops.push(now.id);
  }
  return stops;
}

const inertParts = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    [...document.body.children].filter((e) => e.hasAttribute("inert")).map((e) => e.id || e.className),
  );

const CONNECT = "#connect .card";
const FIRMWARE = "#fw .card";

async function chooseImage(page: Page): Promise<void> {
  const chooser = page.waitForEvent("filechooser");
  await page.click("#fw_choose");
  await (
    await chooser
  ).setFiles({
    name: "firmware.bin",
    mimeType: "application/octet-stream",
    buffer: Buffer.from(makeImage({ size: 200000, version: "7g.6" })),
  });
  await expect(page.locator("#fw_go")).toHaveText("Update");
}

test.describe("focus and the page behind", () => {
  test("at start-up the connect dialog has focus, Tab goes round it, and the page waits behind", async ({
    page,
  }) => {
    await installFakeDevice(page);
    await page.goto(pageUrl());
    await expect(page.locator("#c_port option")).not.toHaveCount(0);
    expect(await focusIn(page, CONNECT)).toEqual({ id: "c_usb", inside: true });
    expect(await inertParts(page)).toEqual(["app", "fw", "ask"]);
    // Six controls: language, port, Refresh, USB, host, WiFi; each way twice round and more.
    const forward = await walk(page, CONNECT, "Tab", 13);
    expect(forward.slice(0, 6)).toEqual(["c_host", "c_ws", "c_lang", "c_port", "c_refresh", "c_usb"]);
    expect(forward.slice(6, 12)).toEqual(forward.slice(0, 6));
    const back = await walk(page, CONNECT, "Shift+Tab", 13);
    expect(new Set(back)).toEqual(new Set(forward));
    // Escape does not close it: it has no Close button.
    await page.keyboard.press("Escape");
    await expect(page.locator("#connect")).toBeVisible();

    await page.locator("#c_usb").focus();
    await page.keyboard.press("Enter");
    await expect(page.locator("#connect")).toBeHidden();
    expect(await inertParts(page)).toEqual([]);
  });

  test("without ports, focus rests on Refresh", async ({ page }) => {
    await installFakeDevice(page, { ports: [] });
    await page.goto(pageUrl());
    await expect(page.locator("#c_msg")).not.toBeEmpty();
    await expect.poll(async () => (await focusIn(page, CONNECT)).id).toBe("c_refresh");
  });

  test("the firmware dialog takes focus, keeps Tab, and no key reaches the panel behind it", async ({
    page,
  }) => {
    await connectPanel(page);
    await page.locator("#o_fw").focus();
    await page.keyboard.press("Enter");
    await expect(page.locator("#fw")).toBeVisible();
    expect(await focusIn(page, FIRMWARE)).toEqual({ id: "fw_choose", inside: true });
    expect(await inertParts(page)).toEqual(["app", "connect", "ask"]);
    const before = await requests(page);
    // Where focus once stayed on the option buttons, Shift+Tab then Enter pressed one of them.
    for (const key of ["Shift+Tab", "Tab"]) {
      for (let n = 1; n <= 3; n += 1) {
        await page.keyboard.press(key);
        expect((await focusIn(page, FIRMWARE)).inside, `${key} ${n}`).toBe(true);
      }
    }
    expect(await walk(page, FIRMWARE, "Tab", 5)).toEqual([
      "fw_close",
      "fw_choose",
      "fw_close",
      "fw_choose",
      "fw_close",
    ]);
    // Enter on Close: the dialog goes, focus is back on its button, and nothing else was asked.
    await page.keyboard.press("Enter");
    await expect(page.locator("#fw")).toBeHidden();
    expect((await focusIn(page, "#o_fw")).id).toBe("o_fw");
    expect(await inertParts(page)).toEqual([]);
    expect(await requests(page)).toEqual(before);
  });

  test("a control that goes away under focus hands it to the dialog's next one", async ({ page }) => {
    await connectPanel(page, { answers: { "OTA DATA": { acceptChunk: true, delayMs: 100 } } });
    await page.click("#o_fw");
    await chooseImage(page);
    await page.locator("#fw_go").focus();
    await page.keyboard.press("Enter");
    // Update and Close are hidden for the transfer: Cancel is what is left to press.
    await expect(page.locator("#fw_alt")).toHaveText("Cancel");
    await expect.poll(async () => (await focusIn(page, FIRMWARE)).id).toBe("fw_alt");
    await page.keyboard.press("Enter");
    await expect(page.locator("#fw_msg")).toHaveText(/^Update cancelled/);
    await expect.poll(async () => (await focusIn(page, FIRMWARE)).inside).toBe(true);
  });
});

test.describe("Escape in the firmware dialog", () => {
  // state, how to get there from an open dialog, whether Escape closes it
  const cases: ReadonlyArray<{ state: string; reach: (page: Page) => Promise<void>; closes: boolean }> = [
    { state: "pick", reach: async () => {}, closes: true },
    { state: "ready", reach: chooseImage, closes: true },
    {
      state: "send (Close hidden, a transfer running)",
      reach: async (page) => {
        await setAnswer(page, "OTA DATA", { acceptChunk: true, delayMs: 300 });
        await chooseImage(page);
        await page.click("#fw_go");
        await expect(page.locator("#fw_alt")).toHaveText("Cancel");
      },
      closes: false,
    },
    {
      state: "done (Close hidden)",
      reach: async (page) => {
        await setAnswer(page, "OTA DATA", { acceptChunk: true });
        await chooseImage(page);
        await page.click("#fw_go");
        await expect(page.locator("#fw_go")).toHaveText("Restart now");
      },
      closes: false,
    },
  ];
  for (const c of cases) {
    test(`${c.state}: Escape ${c.closes ? "closes it" : "is ignored"}`, async ({ page }) => {
      await connectPanel(page);
      await page.click("#o_fw");
      await c.reach(page);
      await page.keyboard.press("Escape");
      if (c.closes) {
        await expect(page.locator("#fw")).toBeHidden();
        expect((await focusIn(page, "#o_fw")).id).toBe("o_fw");
      } else {
        // Given time to act, it still has not.
        await page.waitForTimeout(200);
        await expect(page.locator("#fw")).toBeVisible();
        expect(await requests(page)).not.toContain("OTA ABORT");
      }
    });
  }
});

test.describe("dialogs in short windows", () => {
  const sizes = [
    { width: 380, height: 360 },
    { width: 740, height: 340 },
  ];
  const dialogs: ReadonlyArray<{ name: string; overlay: string; open: (page: Page) => Promise<void> }> = [
    {
      name: "connect",
      overlay: "#connect",
      open: async (page) => {
        await installFakeDevice(page);
        await page.goto(pageUrl());
        await expect(page.locator("#c_port option")).not.toHaveCount(0);
      },
    },
    {
      name: "firmware",
      overlay: "#fw",
      open: async (page) => {
        await connectPanel(page);
        await page.click("#o_fw");
        // The longest message of the dialog's life, with the file button and Update shown.
        await chooseImage(page);
      },
    },
  ];
  for (const size of sizes) {
    for (const d of dialogs) {
      test(`${d.name} at ${size.width}x${size.height}: the card is whole, its top and end reachable`, async ({
        page,
      }) => {
        await page.setViewportSize(size);
        await d.open(page);
        const card = await page.locator(d.overlay).evaluate((overlay) => {
          const el = overlay.querySelector(".card");
          if (!el) throw new Error("no card");
          overlay.scrollTop = 0;
          const top = el.getBoundingClientRect();
          overlay.scrollTop = overlay.scrollHeight;
          const end = el.getBoundingClientRect();
          overlay.scrollTop = 0;
          return {
            top: top.top,
            left: top.left,
            right: top.right,
            height: top.height,
            bottomAtEnd: end.bottom,
            width: window.innerWidth,
            windowHeight: window.innerHeight,
          };
        });
        // Taller than the window, or the test would prove nothing.
        expect(card.height).toBeGreaterThan(card.windowHeight);
        expect(card.top).toBeGreaterThanOrEqual(0);
        expect(card.left).toBeGreaterThanOrEqual(0);
        expect(card.right).toBeLessThanOrEqual(card.width);
        expect(card.bottomAtEnd).toBeLessThanOrEqual(card.windowHeight);
        await page.screenshot({ path: join(shotDir(), `dialog-${d.name}-${size.width}x${size.height}.png`) });
      });
    }
  }
});
