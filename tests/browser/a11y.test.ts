// An accessibility audit of the built page with axe-core (every rule axe runs by default, every
// impact) at the four window sizes and in the five languages: the panel connected to the scripted
// device (seven knobs, a live spectrum; also learning, the knobs locked to the pots, the log
// paused, the log with times, a filter and an error line), the connect dialog (at start, after
// Disconnect, after a failed open, with no ports, waiting for the device to come back), and the
// firmware dialog in each state it passes through.
// One page per size; language and state change within it. axe is added to the page by the test
// only: the built page never carries it.
import { mkdirSync, writeFileSync } from "node:fs";
import { expect, type Page, test } from "@playwright/test";
import type { AxeResults } from "axe-core";
import { makeImage } from "../../page/src/firmware/testing";
import {
  closePort,
  configure,
  defaultPorts,
  emitEvent,
  installFakeDevice,
  pushLines,
  pushStatus,
  setAnswer,
  written,
} from "./fake-device";
import { pageUrl, shotDir } from "./page";
import { panelInfo, panelStatus } from "./panel-device";

const axeSource = require.resolve("axe-core/axe.min.js");

const sizes: ReadonlyArray<readonly [number, number]> = [
  [1280, 880],
  [800, 600],
  [500, 400],
  [380, 360],
];
const languages = ["en", "it", "fr", "es", "de"] as const;

/** One failing element of one rule, with the language and state it was seen in. */
interface Finding {
  rule: string;
  impact: string;
  target: string;
  why: string;
  language: string;
  state: string;
}

const hex = (bytes: number[]): string => bytes.map((b) => b.toString(16).padStart(2, "0")).join("");
const spectrumFrame = (inp: number, out: number): string =>
  "#P " + hex([...Array<number>(128).fill(inp), ...Array<number>(128).fill(out)]);
const profileFrame = "#R " + hex(Array<number>(128).fill(60));

const firmwareFile = (bytes: Uint8Array) => ({
  name: "firmware.bin",
  mimeType: "application/octet-stream",
  buffer: Buffer.from(bytes),
});

/** Runs axe on the whole document and keeps what it found. */
async function audit(page: Page, language: string, state: string, found: Finding[]): Promise<void> {
  const results = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(c: Document, o: object): Promise<AxeResults> } }).axe;
    const r = await axe.run(document, { resultTypes: ["violations"] });
    // An audit that checked nothing (a document all inert or hidden) would pass vacuously.
    if (r.passes.length === 0) throw new Error("axe found nothing to check");
    return r.violations.map((v) => ({
      rule: v.id,
      impact: v.impact ?? "",
      nodes: v.nodes.map((n) => ({
        target: n.target.join(" "),
        why: [...n.any, ...n.all, ...n.none].map((c) => c.message).join("; "),
      })),
    }));
  });
  for (const v of results) {
    for (const n of v.nodes) found.push({ rule: v.rule, impact: v.impact, ...n, language, state });
  }
}

/**
 * The findings grouped by rule and element (named by its first target): each with axe's reasons
 * (the first few) and the states it was seen in, every state with its languages.
 */
function report(found: readonly Finding[]): string[] {
  const groups = new Map<string, { head: string; whys: Set<string>; states: Map<string, string[]> }>();
  for (const f of found) {
    // Log lines differ only by position: one group for all of them.
    const key = `${f.rule} ${f.target.replace(/:nth-child\(\d+\)/g, "")}`;
    let g = groups.get(key);
    if (!g) {
      g = { head: `${f.rule} (${f.impact}) at ${f.target}`, whys: new Set(), states: new Map() };
      groups.set(key, g);
    }
    g.whys.add(f.why);
    const languagesSeen = g.states.get(f.state) ?? [];
    if (!languagesSeen.includes(f.language)) languagesSeen.push(f.language);
    g.states.set(f.state, languagesSeen);
  }
  return [...groups.values()].map((g) => {
    const whys = [...g.whys].slice(0, 3).map((w) => `\n    ${w}`);
    const states = [...g.states].map(([state, langs]) => `\n    in ${state} [${langs.join(" ")}]`);
    return g.head + whys.join("") + states.join("");
  });
}

const fw = (page: Page, id: string) => page.locator(`#fw_${id}`);

/** Walks the firmware dialog through its states, auditing each. */
async function firmwareStates(page: Page, at: (state: string) => Promise<void>): Promise<void> {
  await setAnswer(page, "OTA DATA", { acceptChunk: true });
  await configure(page, { answerHello: true });
  await page.click("#o_fw");
  await expect(page.locator("#fw")).toBeVisible();
  await expect(fw(page, "pick")).toBeVisible();
  await at("firmware: nothing chosen");

  const choose = async (bytes: Uint8Array): Promise<void> => {
    const chooser = page.waitForEvent("filechooser");
    await fw(page, "choose").click();
    await (await chooser).setFiles(firmwareFile(bytes));
  };
  await choose(makeImage({ size: 4096, magic: 0x7f, version: "7g.6" }));
  await expect(fw(page, "msg")).toHaveClass("msg err");
  await at("firmware: file refused");

  await choose(makeImage({ size: 4096, version: "7g.6" }));
  await expect(fw(page, "go")).toBeVisible();
  await at("firmware: file chosen");

  // The device takes the first chunk without answering: the transfer holds at its start.
  await setAnswer(page, "OTA DATA", { silent: true });
  await fw(page, "go").click();
  await expect(fw(page, "bar")).toBeVisible();
  await expect(fw(page, "alt")).toBeVisible();
  await at("firmware: transferring");

  // From the repeat after the missed answer on, every chunk is taken.
  await setAnswer(page, "OTA DATA", { acceptChunk: true });
  await page.clock.fastForward(3500);
  await expect(fw(page, "msg")).toHaveClass("msg ok");
  await expect(fw(page, "go")).toBeVisible();
  await at("firmware: written, restart or later");

  // The restarted device stays silent: the dialog waits, then says it did not come back.
  await configure(page, { answerHello: false });
  await fw(page, "go").click();
  await expect(fw(page, "go")).toBeHidden();
  await expect
    .poll(async () => {
      const lines = await written(page);
      const reboot = lines.findIndex((l) => / REBOOT$/.test(l));
      return reboot >= 0 && lines.slice(reboot).includes("#HELLO 1");
    })
    .toBe(true);
  await at("firmware: waiting for the restarted device");
  await page.clock.fastForward(30000);
  await expect(fw(page, "close")).toBeVisible();
  await expect(fw(page, "msg")).toHaveClass("msg err");
  await at("firmware: device did not come back");

  await configure(page, { answerHello: true, info: { ...panelInfo, fw: "7g.6" } });
  await expect(fw(page, "msg")).toHaveClass("msg ok");
  await at("firmware: device back");
  await fw(page, "close").click();
  await expect(page.locator("#fw")).toBeHidden();
  await configure(page, { info: panelInfo });

  // Once more to the end of a transfer, then Later, whose answer comes 2 s late.
  await setAnswer(page, "OTA LATER", { delayMs: 2000 });
  await page.click("#o_fw");
  await choose(makeImage({ size: 4096, version: "7g.6" }));
  await fw(page, "go").click();
  await expect(fw(page, "msg")).toHaveClass("msg ok");
  await fw(page, "alt").click();
  await expect(fw(page, "close")).toBeHidden();
  await at("firmware: Later awaiting its answer");
  await page.clock.fastForward(2000);
  await expect(fw(page, "close")).toBeVisible();
  await expect(fw(page, "msg")).toHaveClass("msg");
  await at("firmware: kept for later");
  await fw(page, "close").click();
  await expect(page.locator("#fw")).toBeHidden();
}

/** Disconnects and audits the connect dialog as it shows, after a failed open and with no
 * ports; connects again. */
async function connectStates(page: Page, at: (state: string) => Promise<void>): Promise<void> {
  // The log's Save telling its outcome at the button: saved, then failed.
  for (const [report, shown] of [
    [{ path: "/home/user/Downloads/velmora-log (1).txt" }, "log saved, said at its button"],
    [{ error: "no space left on the disk" }, "log not saved, said at its button"],
  ] as const) {
    const downloaded = page.waitForEvent("download");
    await page.click("#logSave");
    await emitEvent(page, "download-done", { name: (await downloaded).suggestedFilename(), ...report });
    await expect(page.locator("#logSave")).toHaveClass(/saved/);
    await at(shown);
    await page.clock.fastForward(1500);
  }

  await page.click("#btnDisc");
  await expect(page.locator("#connect")).toBeVisible();
  await at("connect dialog after Disconnect");

  await configure(page, { openError: "Device or resource busy" });
  await page.click("#c_usb");
  await expect(page.locator("#c_msg")).toContainText("busy");
  await at("connect dialog, open failed");
  await configure(page, { openError: null });

  await configure(page, { ports: [] });
  await page.click("#c_refresh");
  await expect(page.locator("#c_port option")).toHaveCount(0);
  await at("connect dialog, no ports");
  await configure(page, { ports: defaultPorts });
  await page.click("#c_refresh");
  await expect(page.locator("#c_port option")).not.toHaveCount(0);

  // A device that does not answer: the hint beside the waiting text, until it does.
  await configure(page, { answerHello: false });
  await page.click("#c_usb");
  await expect(page.locator("#connect")).toBeHidden();
  await page.clock.fastForward(5000);
  await expect(page.locator("#connHint")).not.toBeEmpty();
  await at("waiting for a device that does not answer, with the hint");
  await configure(page, { answerHello: true });
  await page.clock.fastForward(1000);
  await expect(page.locator("#connHint")).toBeEmpty();
  await expect(page.locator("#r_cpu")).not.toHaveText("–");

  // Lost by itself, long after the open: the dialog waits for the device to come back.
  await page.clock.fastForward(2000);
  await closePort(page, "Input/output error");
  await expect(page.locator("#c_wait")).toBeVisible();
  await at("connect dialog, waiting for the device to come back");
  await emitEvent(page, "serial-ports", defaultPorts);
  await expect(page.locator("#connect")).toBeHidden();
  await expect(page.locator("#r_cpu")).not.toHaveText("–");
}

for (const [width, height] of sizes) {
  test(`no axe violation at ${width} x ${height} in any language or state`, async ({ page }) => {
    test.setTimeout(300_000);
    const found: Finding[] = [];
    await page.setViewportSize({ width, height });
    await page.addInitScript({ path: axeSource });

    await page.clock.install();
    await installFakeDevice(page, { info: panelInfo, status: panelStatus });
    await page.goto(pageUrl());
    await expect(page.locator("#c_port option")).not.toHaveCount(0);
    await audit(page, "en", "connect dialog at start", found);
    await page.click("#c_usb");
    await expect(page.locator("#connect")).toBeHidden();
    await expect(page.locator("#r_cpu")).not.toHaveText("–");

    // A step that fails still reports what the audits before it found.
    try {
      for (const language of languages) {
        const at = (state: string): Promise<void> => audit(page, language, state, found);
        await page.locator("#lang").selectOption(language);
        await expect(page.locator("html")).toHaveAttribute("lang", language);

        // A live spectrum, and a message and a console line of the device's in the log (the log's
        // error lines come from the firmware walk of the language before).
        const deviceLines = ["#L Profile saved", "rst:0x1 (POWERON_RESET)"];
        await pushLines(page, [profileFrame, spectrumFrame(70, 40), ...deviceLines]);
        await pushLines(page, [spectrumFrame(80, 50)]);
        await at("connected");
        await pushStatus(page, { ...panelStatus, mode: "N", learn: "run", ctrl: "POT" });
        await expect(page.locator("#k_learn")).toHaveClass(/busy/);
        await page.click("#logPause");
        await pushLines(page, ["#L Learning"]);
        await expect(page.locator("#logSkipped")).toBeVisible();
        await at("connected, learning, knobs on the pots, log paused");
        await page.click("#logPause");
        // The log's tools in use: arrival times shown, a filter typed, a device error marked.
        await pushLines(page, ["#A 0 err Overheated"]);
        await page.click("#logTime");
        await page.fill("#logFilter", "e");
        await expect(page.locator("#log > div.err").last()).toHaveText("Device: Overheated");
        await at("connected, log with times, a filter and an error line");
        await page.click("#logTime");
        await page.fill("#logFilter", "");
        await pushStatus(page, panelStatus);
        await expect(page.locator("#k_learn")).not.toHaveClass(/busy/);

        await firmwareStates(page, at);
        await connectStates(page, at);
      }
    } catch (error) {
      const before = report(found).join("\n");
      throw new Error(`${String(error)}\n\naxe violations found before this step:\n${before}`);
    }

    const lines = report(found);
    mkdirSync(shotDir(), { recursive: true });
    writeFileSync(`${shotDir()}/a11y-${width}x${height}.txt`, lines.join("\n") + "\n");
    expect(lines, `axe violations at ${width} x ${height}:\n${lines.join("\n")}`).toEqual([]);
  });
}
