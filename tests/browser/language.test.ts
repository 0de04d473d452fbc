// Switching the language from either select: both follow, the document's lang and the
// remembered choice change, and the choice survives a reload.
import { expect, test, type Page } from "@playwright/test";
import { pageUrl } from "./page";

// With no device to connect to by itself the page opens the connect dialog at start; its select
// is then used the way a user would.
async function showConnectDialog(page: Page): Promise<void> {
  await expect(page.locator("#connect")).toBeVisible();
}

const cases: ReadonlyArray<[string, string, string, string]> = [
  // select, code, caption of the log, accessible name of the selects
  ["#lang", "de", "Gerätemeldungen", "Sprache"],
  ["#c_lang", "fr", "Messages de l’appareil", "Langue"],
];

for (const [select, code, caption, name] of cases) {
  test(`switching from ${select} to ${code}`, async ({ page }) => {
    await page.goto(pageUrl());
    await showConnectDialog(page);
    await page.locator(select).selectOption(code);

    const check = async (): Promise<void> => {
      await expect(page.locator("html")).toHaveAttribute("lang", code);
      await expect(page.locator("#lang")).toHaveValue(code);
      await expect(page.locator("#c_lang")).toHaveValue(code);
      await expect(page.locator("#lang")).toHaveAttribute("aria-label", name);
      await expect(page.locator(".loghd .lbl")).toHaveText(caption);
      expect(await page.evaluate(() => localStorage.getItem("vl.lang"))).toBe(code);
    };
    await check();
    await page.reload();
    await check();
  });
}

test("both selects list the five languages", async ({ page }) => {
  await page.goto(pageUrl());
  for (const select of ["#lang", "#c_lang"]) {
    await expect(page.locator(`${select} option`)).toHaveText([
      "English",
      "Italiano",
      "Français",
      "Español",
      "Deutsch",
    ]);
  }
});
