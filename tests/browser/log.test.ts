// The message log's controls as the user meets them, on a page connected to the scripted
// device (the connect dialog covers the page until then). Only pause, resume and clear are
// driven here.
import { expect, test, type Page } from "@playwright/test";
import { connectOverUsb, installFakeDevice } from "./fake-device";
import { pageUrl } from "./page";

async function openConnected(page: Page): Promise<void> {
  await installFakeDevice(page);
  await page.goto(pageUrl());
  await connectOverUsb(page);
}

test("pause and resume toggle the button's text, icon and lit state", async ({ page }) => {
  await openConnected(page);
  const pause = page.locator("#logPause");
  const icon = page.locator("#logPauseIcon");
  const playing = await icon.getAttribute("d");

  await pause.click();
  await expect(page.locator("#logPauseTxt")).toHaveText("Resume");
  await expect(pause).toHaveClass(/\bon\b/);
  await expect(icon).not.toHaveAttribute("d", playing ?? "");
  // Nothing was skipped, so the counter stays out of sight.
  await expect(page.locator("#logSkipped")).toBeHidden();

  await pause.click();
  await expect(page.locator("#logPauseTxt")).toHaveText("Pause");
  await expect(pause).not.toHaveClass(/\bon\b/);
  await expect(icon).toHaveAttribute("d", playing ?? "");
});

test("the pause button is a toggle button, pressed while paused, under the same name", async ({ page }) => {
  await openConnected(page);
  const name = /^Pause or resume the device messages/;
  const pause = page.getByRole("button", { name });
  await expect(pause).toHaveAttribute("aria-pressed", "false");
  await pause.click();
  await expect(pause).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByRole("button", { name, pressed: true })).toBeVisible();
  await page.locator("#lang").selectOption("de"); // a switch keeps the state
  await expect(page.locator("#logPause")).toHaveAttribute("aria-pressed", "true");
  await page.locator("#logPause").click();
  await expect(page.locator("#logPause")).toHaveAttribute("aria-pressed", "false");
});

test("clear while paused empties the log and keeps the pause", async ({ page }) => {
  await openConnected(page);
  await page.locator("#logPause").click();
  await page.locator("#logClear").click();
  await expect(page.locator("#log > *")).toHaveCount(0);
  await expect(page.locator("#logPause")).toHaveClass(/\bon\b/);
  await expect(page.locator("#logPauseTxt")).toHaveText("Resume");
});

test("the pause text follows a language switch", async ({ page }) => {
  await openConnected(page);
  await page.locator("#logPause").click();
  await page.locator("#lang").selectOption("it");
  await expect(page.locator("#logPauseTxt")).toHaveText("Riprendi");
  await expect(page.locator("#logPause")).toHaveClass(/\bon\b/);
});
