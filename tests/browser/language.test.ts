// Switching the language from either select: both follow, the document's lang and the
// remembered choice change, and the choice survives a reload. While connected, a switch leaves
// every readout, key, knob and the footer in the new language, with the device's state as it was.
import { expect, test, type Page } from "@playwright/test";
import { de } from "../../page/src/dictionaries/de";
import { en, type Dictionary } from "../../page/src/dictionaries/en";
import { es } from "../../page/src/dictionaries/es";
import { fr } from "../../page/src/dictionaries/fr";
import { it as italian } from "../../page/src/dictionaries/it";
import { pushStatus } from "./fake-device";
import { pageUrl } from "./page";
import { connectPanel, panelInfo, panelStatus } from "./panel-device";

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
    // The header's select is the page's: it is used once the dialog no longer covers the page.
    if (select === "#lang") {
      await connectPanel(page);
    } else {
      await page.goto(pageUrl());
      await showConnectDialog(page);
    }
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

/** Page errors and console errors, as they come. */
function failures(page: Page): string[] {
  const seen: string[] = [];
  page.on("pageerror", (error) => seen.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") seen.push(`console: ${message.text()}`);
  });
  return seen;
}

/** Learning (which turns the device to passthrough), the potentiometers in charge with one not
 * yet picked up, WiFi on, the spectrum off and the band open. */
const learning = {
  ...panelStatus,
  learn: "run",
  prof: false,
  mode: "B",
  ctrl: "POT",
  pickup: ["off"],
  wifi: true,
  spec: false,
  bw: 95,
  bwOpen: true,
};

/** Everything the panel says while `learning` is shown, in `d`. */
async function expectPanelIn(page: Page, code: string, d: Dictionary): Promise<void> {
  await expect(page.locator("html")).toHaveAttribute("lang", code);
  await expect(page.locator(".rd small")).toHaveText([d.mode, d.band, d.profile, d.cpu]);
  await expect(page.locator("#r_mode")).toHaveText(d.passthrough);
  await expect(page.locator("#r_band")).toHaveText(d.open);
  await expect(page.locator("#r_prof")).toHaveText(d.learning);
  await expect(page.locator("#r_cpu")).toHaveText("23% · -");
  await expect(page.locator("[data-mode]")).toHaveText([d.filter, d.passthrough, d.noise]);
  await expect(page.locator("#learnTxt")).toHaveText(d.learning);
  await expect(page.locator("[data-ctrl]")).toHaveText([d.ctrlMix, d.ctrlPot, d.ctrlApp]);
  await expect(page.locator("#ctrlHelp")).toHaveText(d.ctrlPotHelp);
  await expect(page.locator("#takeover option")).toHaveText([d.soft, d.jump]);
  await expect(page.locator("#o_wifi")).toHaveText(`${d.wifi} ${d.on}`);
  await expect(page.locator("#o_spec")).toHaveText(`${d.spectrum} ${d.off}`);
  await expect(page.locator(".opts button:not(#o_wifi):not(#o_spec)")).toHaveText([
    d.defaults,
    d.clear,
    d.fwUpdate,
  ]);
  await expect(page.locator("#knobs .kname")).toHaveText([
    `${d.p_off}POT`,
    `${d.p_floor}POT`,
    `${d.p_bw}POT`,
    d.p_hfRel,
    d.p_hfPres,
    d.p_vol,
    d.p_reso,
  ]);
  // Values stay as the device gave them; only the words change.
  await expect(page.locator("#knobs .ktext")).toHaveText(["0", "-20", d.open, "0", "+0", "+6", "3"]);
  const threshold = page.getByRole("slider", { name: d.p_off, exact: true });
  await expect(threshold).toHaveAccessibleDescription(`${d.potOwned} ${d.pickup}`);
  await expect(page.locator(".knob.picking .kpick")).toHaveText(d.pickup);
  await expect(page.locator("#foot")).toHaveText(
    `fw 7g.4 · 48 kHz · FFT 1024 · /dev/ttyUSB0 · ${d.uptime} 12 s`,
  );
  await expect(page.locator(".loghd .lbl")).toHaveText(d.messages);
  await expect(page.locator("#logPauseTxt")).toHaveText(d.logPause);
}

test("switching through every language while connected and learning", async ({ page }) => {
  const seen = failures(page);
  await connectPanel(page, { status: learning });
  await expectPanelIn(page, "en", en);
  const languages: ReadonlyArray<[string, Dictionary]> = [
    ["it", italian],
    ["fr", fr],
    ["es", es],
    ["de", de],
    ["en", en],
  ];
  for (const [code, d] of languages) {
    await page.locator("#lang").selectOption(code);
    await expectPanelIn(page, code, d);
  }
  // A status after the switch speaks the new language too.
  await page.locator("#lang").selectOption("de");
  await pushStatus(page, { ...learning, learn: "", prof: true, mode: "N", up: 13 });
  await expect(page.locator("#r_prof")).toHaveText(de.present);
  await expect(page.locator("#learnTxt")).toHaveText(de.learn);
  await expect(page.locator("#r_mode")).toHaveText(de.noise);
  await expect(page.locator("#foot")).toHaveText(new RegExp(` · ${de.uptime} 13 s$`));
  expect(seen).toEqual([]);
});

test("a description with a parameter that cannot make a knob: a switch still redraws all", async ({
  page,
}) => {
  const seen = failures(page);
  // No label of ours and no name: no knob can be made of it.
  const gate = { id: "gate", min: 0, max: 1, step: 1, def: 0 };
  const params = [...panelInfo.params, gate];
  await connectPanel(page, { info: { ...panelInfo, params }, status: learning });
  await expect(page.locator("#knobs > .knob")).toHaveCount(7);
  await page.locator("#lang").selectOption("de");
  await expectPanelIn(page, "de", de);
  await page.locator("#lang").selectOption("fr");
  await expectPanelIn(page, "fr", fr);
  // Reported, never thrown out of the change handler.
  expect(seen.filter((line) => line.startsWith("page error"))).toEqual([]);
  expect(seen.filter((line) => line.includes("knobs failed"))).toHaveLength(2);
});
