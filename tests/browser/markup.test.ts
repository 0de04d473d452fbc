// The static element tree as the built page delivers it, with English texts applied.
import { expect, test } from "@playwright/test";
import { pageUrl } from "./page";

test.beforeEach(async ({ page }) => {
  await page.goto(pageUrl());
});

test("head and root carry the fixed settings", async ({ page }) => {
  await expect(page).toHaveTitle("ZELVAN Velmora");
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
  await expect(page.locator('meta[name="theme-color"]')).toHaveAttribute("content", "#141619");
  await expect(page.locator('meta[name="viewport"]')).toHaveAttribute(
    "content",
    "width=device-width,initial-scale=1,viewport-fit=cover",
  );
  // Nothing is loaded from outside the document.
  await expect(page.locator("script[src], link[rel=stylesheet], img, link[href]")).toHaveCount(0);
});

// selector, expected attributes, and whether it (or an ancestor) is hidden at load; in a browser
// without a device the start-up shows the indicator "off" and the connect dialog (Web Serial
// available, so no USB note; no port picker outside the desktop shell)
const elements: ReadonlyArray<[string, Record<string, string>, boolean]> = [
  ["header.hd > h1 > span.call", {}, false],
  ["#dot", { class: "dot off" }, false],
  ["#connLabel", { class: "mu" }, false],
  ["#wifiSetup", { href: "/wifi", "data-t": "wifiSetup" }, true],
  ["#lang", { "data-ta": "language" }, false],
  ["#btnDisc", { class: "small", "data-t": "disconnect" }, true],
  ["main.grid > section.disp > div.rd", {}, false],
  ["#r_mode", {}, false],
  ["#r_band", {}, false],
  ["#r_prof", {}, false],
  ["#r_cpu", {}, false],
  ["section.disp > div.pan.spec > #cv", { role: "img", "data-ta": "aSpectrum" }, false],
  ["div.legend.mu i.lg-in", {}, false],
  ["div.legend.mu i.lg-out", {}, false],
  ["div.legend.mu i.lg-prof", {}, false],
  ["section.ctl.pan > div.keys", { role: "group", "data-ta": "aModes" }, false],
  ['button.key[data-mode="F"]', {}, false],
  ['button.key[data-mode="B"]', {}, false],
  ['button.key[data-mode="N"]', {}, false],
  ["button.key#k_learn > #learnTxt", { "data-t": "learn" }, false],
  ["section.ctl > p.hint.mu", { "data-t": "learnHint" }, false],
  ["div.sub > div.seg", { role: "group", "data-ta": "aCtrl" }, false],
  ['div.seg > button[data-ctrl="MIX"]', { "data-t": "ctrlMix" }, false],
  ['div.seg > button[data-ctrl="POT"]', { "data-t": "ctrlPot" }, false],
  ['div.seg > button[data-ctrl="APP"]', { "data-t": "ctrlApp" }, false],
  ["#ctrlHelp", { class: "hint mu" }, false],
  ["label.tko.mu > #takeover", {}, false],
  ["div.sub.opts > #o_wifi", { class: "small" }, false],
  ["div.sub.opts > #o_spec", { class: "small" }, false],
  ["div.sub.opts > #o_def", { class: "small", "data-t": "defaults" }, false],
  ["div.sub.opts > #o_clear", { class: "small", "data-t": "clear" }, false],
  ["div.sub.opts > #o_fw", { class: "small", "data-t": "fwUpdate" }, false],
  ["section#knobs", { class: "knobs pan", "data-ta": "aParams" }, false],
  ["section.log.pan #logSkipped", { class: "mu skipped" }, true],
  ["#logPause", { class: "small ghost", "data-tt": "logPauseTitle" }, false],
  ["#logClear", { class: "small ghost", "data-tt": "clearLogTitle" }, false],
  ["#log", {}, false],
  ["#foot", { class: "ft mu" }, false],
  ["#connect", { class: "overlay" }, false],
  ["#connect > div.card", { role: "dialog", "aria-modal": "true", "aria-labelledby": "c_title" }, false],
  ["#c_title", { "data-t": "connectTitle" }, false],
  ["#c_lang", { class: "lang", "data-ta": "language" }, false],
  ["#c_ports", { class: "ports" }, true],
  ["#c_refresh", { class: "small", "data-t": "refresh" }, true],
  ["#c_usb", { class: "big pri", "data-t": "connectUsb" }, false],
  ["#c_usbNote", { class: "mu note", "data-t": "usbNote" }, true],
  ["#c_host", { autocomplete: "off", spellcheck: "false" }, false],
  ["#c_ws", { class: "big", "data-t": "connectWifi" }, false],
  ["#c_wsNote", { class: "mu note", "data-t": "wifiNote" }, true],
  ["#c_msg", { class: "msg", "aria-live": "polite" }, false],
  ["#fw", { class: "overlay" }, true],
  ["#fw > div.card", { role: "dialog", "aria-modal": "true", "aria-labelledby": "fwTitle" }, true],
  ["#fwTitle", { "data-t": "fwTitle" }, true],
  ["#fw_file", { type: "file", accept: ".bin,application/octet-stream" }, true],
  ["#fw_choose", { class: "big", "data-t": "fwChoose" }, true],
  ["#fw_bar", { class: "fwbar" }, true],
  ["#fw_go", { class: "big pri" }, true],
  ["#fw_alt", { class: "big" }, true],
  ["#fw_close", { class: "big", "data-t": "fwClose" }, true],
];

test("every element is present with its attributes, and hidden ones are not shown", async ({
  page,
}) => {
  for (const [selector, attributes, hidden] of elements) {
    const element = page.locator(selector);
    await expect(element, selector).toHaveCount(1);
    for (const [name, value] of Object.entries(attributes)) {
      await expect(element, `${selector} ${name}`).toHaveAttribute(name, value);
    }
    if (hidden) await expect(element, selector).toBeHidden();
    // Empty elements have no size yet, so "rendered" is the test rather than "visible".
    else expect(await element.evaluate((el) => el.checkVisibility()), selector).toBe(true);
  }
  for (const id of ["wifiSetup", "btnDisc", "logSkipped", "c_ports", "fw", "fw_bar"]) {
    await expect(page.locator(`#${id}`), id).toHaveAttribute("hidden", "");
  }
});

test("elements in hidden markup stay hidden even when their class sets a display", async ({
  page,
}) => {
  const displays = await page.evaluate(() =>
    [...document.querySelectorAll("[hidden]")].map((el) => getComputedStyle(el).display),
  );
  expect(displays.length).toBeGreaterThan(0);
  expect(new Set(displays)).toEqual(new Set(["none"]));
});

test("English texts are applied", async ({ page }) => {
  await expect(page.locator("h1")).toHaveText("ZELVAN VELMORA");
  await expect(page.locator(".loghd .lbl")).toHaveText("Device messages");
  await expect(page.locator("#logPauseTxt")).toHaveText("Pause");
  await expect(page.locator("#logClear")).toHaveText("Clear");
  await expect(page.locator("#logClear")).toHaveAttribute("title", "Clear the device messages");
  await expect(page.locator("#lang")).toHaveAttribute("aria-label", "Language");
  await expect(page.locator("#lang")).toHaveValue("en");
  for (const id of ["r_mode", "r_band", "r_prof", "r_cpu"]) {
    await expect(page.locator(`#${id}`)).toHaveText("–");
  }
  // No element bound to a dictionary key is left empty.
  const empty = await page.evaluate(() =>
    [...document.querySelectorAll("[data-t]")]
      .filter((el) => (el.textContent ?? "").trim() === "")
      .map((el) => el.getAttribute("data-t")),
  );
  expect(empty).toEqual([]);
});
