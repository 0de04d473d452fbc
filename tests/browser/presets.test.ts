// The presets group on the built page over the scripted desktop shell and device: saving and
// applying (exactly the "SET"s that differ, snapped and limited), keys the device does not
// describe, a refused "SET", the potentiometers' refusal, replacing only after the page's own
// question, export through the download helper, the import's refusals file by file, a stored
// list that cannot be read, a storage without room, and the firmware dialog's offer to restore the settings kept before
// an update. A picture of the group for the README goes to the output folder.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, type Page, test } from "@playwright/test";
import { makeImage } from "../../page/src/firmware/testing";
import {
  clearWritten,
  configure,
  emitEvent,
  openAndConnect,
  pushStatus,
  setAnswer,
  written,
} from "./fake-device";
import { shotDir } from "./page";
import { connectPanel, panelInfo, panelStatus, requests, type PanelStatus } from "./panel-device";

interface StoredPreset {
  name: string;
  savedAt: string;
  fw: string;
  values: Record<string, number>;
}

const STORE_KEY = "vl.presets";
const msg = (page: Page) => page.locator("#p_msg");
const logLines = (page: Page) => page.locator("#log > div");
const ask = (page: Page) => page.locator("#ask");

/** The device's seven values in `panelStatus`. */
const panelValues = { off: 0, floor: -20, bw: 50, hfRel: 0, hfPres: 0, vol: 6, reso: 3 };

const preset = (name: string, values: Record<string, number>, fw = "7g.4"): StoredPreset => ({
  name,
  savedAt: "2026-12-14T20:15:00.000Z",
  fw,
  values,
});

/** Local storage holds `text` under "vl.presets" when the page starts. */
async function storeText(page: Page, text: string): Promise<void> {
  await page.addInitScript(
    ([key, value]) => {
      // Once only: a test that reloads sees what the page itself stored.
      if (sessionStorage.getItem("seeded") !== null) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem(key, value);
    },
    [STORE_KEY, text] as const,
  );
}

const storePresets = (page: Page, presets: StoredPreset[]): Promise<void> =>
  storeText(page, JSON.stringify({ version: 1, presets }));

async function stored(page: Page): Promise<unknown> {
  const text = await page.evaluate((key) => localStorage.getItem(key), STORE_KEY);
  return text === null ? null : JSON.parse(text);
}

async function storedPresets(page: Page): Promise<StoredPreset[]> {
  const data = (await stored(page)) as { presets?: StoredPreset[] } | null;
  return data?.presets ?? [];
}

/** Connects with `status` on the panel (the panel's own by default). */
async function connect(page: Page, status: Partial<PanelStatus> = {}): Promise<void> {
  await connectPanel(page, { status: { ...panelStatus, ...status } });
}

async function saveAs(page: Page, name: string): Promise<void> {
  await page.fill("#p_name", name);
  await page.click("#p_save");
}

async function applyPreset(page: Page, name: string): Promise<void> {
  await page.locator("#p_list").selectOption(name);
  await clearWritten(page);
  await page.click("#p_apply");
}

/** The "SET" requests written since the last clear. */
const sets = async (page: Page): Promise<string[]> =>
  (await requests(page)).filter((r) => r.startsWith("SET "));

test.describe("save and apply", () => {
  test("saving keeps every described value; applying sends exactly the SETs that differ", async ({ page }) => {
    await connect(page);
    const time = Date.UTC(2026, 11, 14, 21, 30);
    await page.clock.setSystemTime(time);
    await expect(page.locator("#p_list option")).toHaveText(["No presets yet"]);
    await saveAs(page, "  Night  ");
    await expect(msg(page)).toHaveText("Saved “Night”, values: 7.");
    await expect(msg(page)).toHaveClass("pmsg ok");
    await expect(page.locator("#p_list option")).toHaveText(["Night"]);
    await expect(page.locator("#p_list")).toHaveValue("Night");
    const data = (await stored(page)) as { version: number; presets: StoredPreset[] };
    expect(data).toEqual({
      version: 1,
      presets: [{ name: "Night", savedAt: expect.stringMatching(/^2026-12-14T21:3\d:\d\d\.\d{3}Z$/), fw: "7g.4", values: panelValues }],
    });

    // The device moves on; applying brings back only what changed, in the description's order.
    await pushStatus(page, { ...panelStatus, vol: 9, off: 2.5, reso: 3 });
    await expect(page.locator("#knobs .kdial").first()).toHaveAttribute("aria-valuenow", "2.5");
    await applyPreset(page, "Night");
    await expect(msg(page)).toHaveText("Applied “Night”: sent 2, refused 0, already set 5.");
    expect(await sets(page)).toEqual(["SET off=0", "SET vol=6"]);
    await expect(logLines(page).last()).toHaveText("Applied “Night”: sent 2, refused 0, already set 5.");
  });

  test("values are snapped and limited to the description; keys it lacks are skipped and named", async ({
    page,
  }) => {
    await storePresets(page, [
      preset("Old firmware", { off: 2.3, floor: -55, vol: 40, bass: 4, reso: 3, tilt: -1 }, "7f.2"),
    ]);
    await connect(page);
    await applyPreset(page, "Old firmware");
    await expect(msg(page)).toHaveText("Applied “Old firmware”: sent 3, refused 0, already set 1.");
    await expect(msg(page)).toHaveClass("pmsg err");
    expect(await sets(page)).toEqual(["SET off=2.5", "SET floor=-40", "SET vol=18"]);
    await expect(
      logLines(page).filter({ hasText: "not described by the device" }),
    ).toHaveText("“Old firmware”: not described by the device, skipped: bass, tilt");
    await expect(logLines(page).filter({ hasText: "not described" })).toHaveClass("err");
  });

  test("a SET the device refuses is logged and the others still go", async ({ page }) => {
    await storePresets(page, [preset("Loud", { off: 4, floor: -30, vol: 12 })]);
    await connect(page);
    await setAnswer(page, "SET floor=-30", { ok: false, text: "out of range" });
    await applyPreset(page, "Loud");
    await expect(msg(page)).toHaveText("Applied “Loud”: sent 2, refused 1, already set 0.");
    expect(await sets(page)).toEqual(["SET off=4", "SET floor=-30", "SET vol=12"]);
    await expect(logLines(page).filter({ hasText: "refused: out of range" })).toHaveText(
      "“Loud”: SET floor=-30 refused: out of range",
    );
  });

  test("while the potentiometers own a parameter the preset would change, nothing is sent", async ({ page }) => {
    await storePresets(page, [
      preset("Pots", { off: 4, floor: -30, vol: 12 }),
      preset("Free", { off: 0, floor: -20, vol: 12 }),
    ]);
    await connect(page, { ctrl: "POT" });
    await applyPreset(page, "Pots");
    const refusal =
      "“Pots” not applied: the potentiometers control THRESHOLD, FLOOR (control source KNOBS). Choose BOTH or APP first.";
    await expect(msg(page)).toHaveText(refusal);
    await expect(msg(page)).toHaveClass("pmsg err");
    await expect(logLines(page).last()).toHaveText(refusal);
    expect(await sets(page)).toEqual([]);

    // A preset whose potentiometer values already match touches only free parameters: it goes.
    await applyPreset(page, "Free");
    await expect(msg(page)).toHaveText("Applied “Free”: sent 1, refused 0, already set 2.");
    expect(await sets(page)).toEqual(["SET vol=12"]);

    // With BOTH the last control moved wins: the first preset goes too.
    await pushStatus(page, { ...panelStatus, ctrl: "MIX" });
    await expect(page.locator('[data-ctrl="MIX"]')).toHaveAttribute("aria-pressed", "true");
    await applyPreset(page, "Pots");
    await expect(msg(page)).toHaveText("Applied “Pots”: sent 3, refused 0, already set 0.");
    expect(await sets(page)).toEqual(["SET off=4", "SET floor=-30", "SET vol=12"]);
  });

  test("without a name, a choice or the device's values each action says what it needs", async ({ page }) => {
    await storePresets(page, [preset("Night", panelValues)]);
    // The port opens but the device never says hello: no description, no values.
    await openAndConnect(page, { info: panelInfo, status: panelStatus, answerHello: false });
    await page.click("#p_save");
    await expect(msg(page)).toHaveText("Type a name for the preset first.");
    await expect(msg(page)).toHaveClass("pmsg err");
    await page.click("#p_apply");
    await expect(msg(page)).toHaveText("Choose a preset in the list first.");
    await page.click("#p_delete");
    await expect(msg(page)).toHaveText("Choose a preset in the list first.");
    await saveAs(page, "Later");
    await expect(msg(page)).toHaveText("Connect the device first: a preset holds the values it reports.");
    await applyPreset(page, "Night");
    await expect(msg(page)).toHaveText("Connect the device first: a preset holds the values it reports.");
    expect(await sets(page)).toEqual([]);
    expect((await storedPresets(page)).map((p) => p.name)).toEqual(["Night"]);
  });
});

test.describe("replacing and deleting ask first", () => {
  test("saving under a kept name asks in the page; No keeps, Escape keeps, Replace replaces", async ({
    page,
  }) => {
    await connect(page);
    await saveAs(page, "Night");
    await pushStatus(page, { ...panelStatus, vol: 9 });
    await expect(page.locator("#knobs .kdial").nth(5)).toHaveAttribute("aria-valuenow", "9");

    await saveAs(page, "Night");
    await expect(ask(page)).toBeVisible();
    await expect(page.locator("#ask_text")).toHaveText("A preset named “Night” exists. Replace it?");
    await expect(page.locator("#ask_yes")).toHaveText("Replace");
    // The safe answer has focus, and the page behind is out of reach.
    await expect(page.locator("#ask_no")).toBeFocused();
    await expect(page.locator(".app")).toHaveAttribute("inert", "");
    await page.click("#ask_no");
    await expect(ask(page)).toBeHidden();
    await expect(msg(page)).toHaveText("Nothing saved: “Night” is kept as it was.");
    await expect(page.locator("#p_save")).toBeFocused();

    await page.click("#p_save");
    await expect(ask(page)).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(ask(page)).toBeHidden();
    expect((await storedPresets(page))[0]?.values.vol).toBe(6);

    await page.click("#p_save");
    await page.click("#ask_yes");
    await expect(msg(page)).toHaveText("Saved “Night”, values: 7.");
    const kept = await storedPresets(page);
    expect(kept.map((p) => [p.name, p.values.vol])).toEqual([["Night", 9]]);
  });

  test("Delete asks, then removes the preset from the list and the store", async ({ page }) => {
    await storePresets(page, [preset("A", panelValues), preset("B", panelValues)]);
    await connect(page);
    await page.locator("#p_list").selectOption("A");
    await expect(page.locator("#p_name")).toHaveValue("A");
    await page.click("#p_delete");
    await expect(page.locator("#ask_text")).toHaveText("Delete the preset “A”?");
    await page.click("#ask_yes");
    await expect(msg(page)).toHaveText("Deleted “A”.");
    await expect(page.locator("#p_list option")).toHaveText(["B"]);
    expect((await storedPresets(page)).map((p) => p.name)).toEqual(["B"]);
  });
});

test.describe("export", () => {
  test("the selected preset, or all of them, as velmora-presets.json; the shell says where", async ({ page }) => {
    const presets = [preset("A", panelValues), preset("B", { vol: 3 })];
    await storePresets(page, presets);
    await connect(page);
    await expect(page.locator("#p_scope option")).toHaveText(["Selected preset", "All presets"]);

    await page.click("#p_export");
    await expect(msg(page)).toHaveText("Choose a preset in the list first.");

    const cases = [
      { scope: "one", select: "B", expected: [presets[1]], path: "/home/user/Downloads/velmora-presets.json" },
      { scope: "all", select: "B", expected: presets, path: "/home/user/Downloads/velmora-presets (1).json" },
    ];
    for (const c of cases) {
      await page.locator("#p_list").selectOption(c.select);
      await page.locator("#p_scope").selectOption(c.scope);
      const download = page.waitForEvent("download");
      await page.click("#p_export");
      const file = await download;
      expect(file.suggestedFilename()).toBe("velmora-presets.json");
      const saved = await file.path();
      expect(JSON.parse(readFileSync(saved, "utf8"))).toEqual({ version: 1, presets: c.expected });
      await emitEvent(page, "download-done", { name: "velmora-presets.json", path: c.path });
      await expect(logLines(page).last()).toHaveText(`Saved to ${c.path}`);
      // The name the shell wrote, which differs from the suggested one beside an earlier export.
      const written = c.path.slice(c.path.lastIndexOf("/") + 1);
      await expect(msg(page)).toHaveText(`Exported to ${written}, presets: ${c.expected.length}.`);
    }

    // A download the shell could not file: the log has its reason, the group says so.
    const download = page.waitForEvent("download");
    await page.click("#p_export");
    await download;
    await emitEvent(page, "download-done", { name: "velmora-presets.json", error: "No space left on device" });
    await expect(msg(page)).toHaveText("The export could not be saved: see the device messages.");
    await expect(logLines(page).last()).toHaveClass("err");
  });
});

test.describe("import", () => {
  const good = preset("Good", { vol: 3 });
  const fileOf = (data: unknown): string => JSON.stringify(data);
  const many = (n: number): StoredPreset[] => Array.from({ length: n }, (_, i) => preset(`P${i}`, { vol: 1 }));
  const cases = [
    {
      name: "bad JSON",
      text: '{"version": 1, "presets": [',
      shown: /^Import of bad\.json refused: it is not JSON \(.+\)\.$/,
      refusedLines: [] as string[],
      added: [] as string[],
    },
    {
      name: "the wrong shape",
      text: fileOf([good]),
      shown: "Import of bad.json refused: it is not a presets file (version 1 with a list of presets).",
      refusedLines: [],
      added: [],
    },
    {
      name: "another version",
      text: fileOf({ version: 2, presets: [good] }),
      shown: "Import of bad.json refused: it is not a presets file (version 1 with a list of presets).",
      refusedLines: [],
      added: [],
    },
    {
      name: "more than 100 presets",
      text: fileOf({ version: 1, presets: many(101) }),
      shown: "Import of bad.json refused: it holds 101 presets, at most 100 are accepted.",
      refusedLines: [],
      added: [],
    },
    {
      name: "more than 1 MB",
      text: fileOf({ version: 1, presets: [good], pad: "x".repeat(1024 * 1024) }),
      shown: "Import of bad.json refused: the file is larger than 1 MB.",
      refusedLines: [],
      added: [],
    },
    {
      name: "a value that is not finite, beside a good preset",
      text: '{"version":1,"presets":[{"name":"Huge","savedAt":"2026-12-14T20:15:00Z","fw":"7g.4","values":{"vol":1e999}},' +
        JSON.stringify(good) +
        "]}",
      shown: "Import of bad.json: added 1, replaced 0, kept as they were 0, refused 1.",
      refusedLines: ["Import of bad.json: preset “Huge” refused: the value of vol is not a finite number."],
      added: ["Good"],
    },
    {
      name: "an empty name and a value that is text",
      text: fileOf({
        version: 1,
        presets: [preset(" ", { vol: 1 }), { ...good, values: { vol: "3" } }, preset("Fine", { vol: 2 })],
      }),
      shown: "Import of bad.json: added 1, replaced 0, kept as they were 0, refused 2.",
      refusedLines: [
        "Import of bad.json: preset #1 refused: its name is empty.",
        "Import of bad.json: preset “Good” refused: the value of vol is not a number.",
      ],
      added: ["Fine"],
    },
  ];

  for (const c of cases) {
    test(`a file with ${c.name}`, async ({ page }) => {
      await storePresets(page, [preset("Kept", panelValues)]);
      await connect(page);
      const before = await stored(page);
      const chooser = page.waitForEvent("filechooser");
      await page.click("#p_importBtn");
      await (await chooser).setFiles({ name: "bad.json", mimeType: "application/json", buffer: Buffer.from(c.text) });
      await expect(msg(page)).toHaveText(c.shown);
      await expect(msg(page)).toHaveClass("pmsg err");
      await expect(logLines(page).filter({ hasText: /^Import of bad\.json: preset / })).toHaveText(c.refusedLines);
      if (c.added.length === 0) expect(await stored(page)).toEqual(before);
      await expect(page.locator("#p_list option")).toHaveText(["Kept", ...c.added]);
    });
  }

  test("names that exist are replaced only after the question; the rest are added", async ({ page }) => {
    await storePresets(page, [preset("A", { vol: 1 }), preset("B", { vol: 1 })]);
    await connect(page);
    const file = fileOf({ version: 1, presets: [preset("B", { vol: 9 }), preset("C", { vol: 9 }), preset("A", { vol: 9 })] });
    const choose = async (question: string) => {
      await page.locator("#p_import").setInputFiles({ name: "mine.json", mimeType: "application/json", buffer: Buffer.from(file) });
      await expect(page.locator("#ask_text")).toHaveText(question);
    };
    await choose("Presets with these names exist (2): “B”, “A”. Replace them?");
    await expect(page.locator("#ask_no")).toHaveText("Keep the existing ones");
    await page.click("#ask_no");
    await expect(msg(page)).toHaveText("Import of mine.json: added 1, replaced 0, kept as they were 2, refused 0.");
    expect((await storedPresets(page)).map((p) => `${p.name}=${p.values.vol}`)).toEqual(["A=1", "B=1", "C=9"]);

    // Once more: now every name exists.
    await choose("Presets with these names exist (3): “B”, “C”, “A”. Replace them?");
    await page.click("#ask_yes");
    await expect(msg(page)).toHaveText("Import of mine.json: added 0, replaced 3, kept as they were 0, refused 0.");
    expect((await storedPresets(page)).map((p) => `${p.name}=${p.values.vol}`)).toEqual(["A=9", "B=9", "C=9"]);
  });
});

test.describe("stored list", () => {
  test("text that cannot be read: an empty list, said once, the text kept aside", async ({ page }) => {
    await storeText(page, '{"version":1,"presets":[{"name":');
    await connect(page);
    const told = /^The stored presets could not be read: it is not JSON \(.+\)\. The list starts empty\. Their stored text is kept aside in local storage as vl\.presets\.unreadable\.$/;
    await expect(msg(page)).toHaveText(told);
    await expect(logLines(page).filter({ hasText: "could not be read" })).toHaveCount(1);
    expect(await page.evaluate(() => localStorage.getItem("vl.presets.unreadable"))).toBe(
      '{"version":1,"presets":[{"name":',
    );
    await saveAs(page, "Fresh");
    await expect(msg(page)).toHaveText("Saved “Fresh”, values: 7.");
    expect((await storedPresets(page)).map((p) => p.name)).toEqual(["Fresh"]);
  });
});

test.describe("a storage without room", () => {
  test("the browser's quota error is told once, the list stays, and the next change with room writes all", async ({ page }) => {
    await connect(page);
    // Another key takes all the room this origin's storage has.
    await page.evaluate(() => {
      let size = 1 << 24;
      let kept = "";
      while (size >= 1) {
        try {
          localStorage.setItem("filler", kept + "x".repeat(size));
          kept += "x".repeat(size);
        } catch {
          size >>= 1;
        }
      }
    });
    const full = "Presets could not be saved: the disk is full";
    await saveAs(page, "A");
    await expect(msg(page)).toHaveText(full);
    await saveAs(page, "B");
    await expect(msg(page)).toHaveText("Saved “B”, values: 7.");
    await expect(page.locator("#p_list option")).toHaveText(["A", "B"]);
    expect(await stored(page)).toBeNull();

    await page.evaluate(() => localStorage.removeItem("filler"));
    await saveAs(page, "C");
    await expect(msg(page)).toHaveText("Saved “C”, values: 7.");
    expect((await storedPresets(page)).map((p) => p.name)).toEqual(["A", "B", "C"]);
    await expect(logLines(page).filter({ hasText: full })).toHaveCount(1);
  });
});

test.describe("settings kept across a firmware update", () => {
  // The preset's name gives the local time: 09:07 in New York is 14:07 UTC.
  test.use({ timezoneId: "America/New_York" });
  const NEW = "7g.6";
  const image = () => ({
    name: "firmware.bin",
    mimeType: "application/octet-stream",
    buffer: Buffer.from(makeImage({ size: 8192, version: NEW })),
  });

  /** From a connected panel to the device restarted with the new firmware and `status`. */
  async function update(page: Page, status: PanelStatus): Promise<void> {
    await setAnswer(page, "OTA DATA", { acceptChunk: true });
    await page.click("#o_fw");
    const chooser = page.waitForEvent("filechooser");
    await page.click("#fw_choose");
    await (await chooser).setFiles(image());
    await page.click("#fw_go");
    await expect(page.locator("#fw_msg")).toHaveText(/^Firmware 7g\.6 written and verified/);
    await configure(page, { info: { ...panelInfo, fw: NEW }, hello: `VELMORA ${NEW}`, status });
    await page.click("#fw_go");
    await expect(page.locator("#fw_msg")).toHaveText(new RegExp(`^Done: the device is running firmware ${NEW}\\.`));
  }

  test("the values before the update are kept as a preset; Restore puts back those that differ", async ({
    page,
  }) => {
    await connect(page);
    await page.clock.setSystemTime(Date.UTC(2026, 11, 14, 14, 7));
    await update(page, { ...panelStatus, off: 3, vol: 10, reso: 5 });
    const name = "Before update 7g.4 (2026-12-14 09:07)";
    const kept = await storedPresets(page);
    expect(kept).toEqual([
      { name, savedAt: expect.stringMatching(/^2026-12-14T14:07:/), fw: "7g.4", values: panelValues },
    ]);
    await expect(logLines(page).filter({ hasText: "Settings kept" })).toHaveText(`Settings kept as the preset “${name}”.`);
    // The "SET"s come only from Restore: the update sent none.
    expect((await written(page)).filter((l) => l.startsWith("#SET"))).toEqual([]);

    await expect(page.locator("#fw_msg")).toHaveText(
      `Done: the device is running firmware ${NEW}. Settings that differ from those before the update: 3.`,
    );
    await expect(page.locator("#fw_restore")).toBeVisible();
    await expect(page.locator("#fw_restore")).toHaveText("Restore settings");
    await page.screenshot({ path: join(shotDir(), "firmware-restore.png") });
    await clearWritten(page);
    await setAnswer(page, "SET reso=3", { ok: false, text: "busy" });
    await page.click("#fw_restore");
    await expect(page.locator("#fw_msg")).toHaveText("Settings restored: 2 of 3.");
    await expect(page.locator("#fw_msg")).toHaveClass("msg err");
    expect(await sets(page)).toEqual(["SET off=0", "SET vol=6", "SET reso=3"]);
    await expect(page.locator("#fw_restore")).toBeHidden();
    await expect(page.locator("#fw_close")).toBeVisible();
    await expect(page.locator("#p_list option")).toHaveText([name]);
  });

  test("a device back with the same values is offered nothing", async ({ page }) => {
    await connect(page);
    await update(page, panelStatus);
    await expect(page.locator("#fw_msg")).toHaveText(`Done: the device is running firmware ${NEW}.`);
    await expect(page.locator("#fw_restore")).toBeHidden();
  });
});

test("the presets group, for the README", async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 880 });
  await storePresets(page, [
    preset("Night, weak signals", { off: 3, floor: -28, bw: 40, hfRel: 2, hfPres: 0, vol: 8, reso: 4 }),
    preset("Before update 7g.2 (2026-11-30 18:42)", panelValues, "7g.2"),
    preset("Contest", { off: 1.5, floor: -18, bw: 62, hfRel: 0, hfPres: 1.5, vol: 6, reso: 2 }),
  ]);
  await connect(page);
  await page.locator("#p_list").selectOption("Night, weak signals");
  await applyPreset(page, "Night, weak signals");
  await expect(msg(page)).toHaveText(/^Applied “Night, weak signals”/);
  await page.mouse.move(0, 0);
  const box = await page.locator(".presets").boundingBox();
  if (box === null) throw new Error("the presets group has no box");
  // With the column's margin around it, as it sits in the panel.
  const clip = { x: box.x - 12, y: box.y - 8, width: box.width + 24, height: box.height + 20 };
  await page.screenshot({ path: join(shotDir(), "presets.png"), clip });
});
