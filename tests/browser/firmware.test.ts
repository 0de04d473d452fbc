// The firmware update dialog on the built page over the scripted desktop shell and device:
// the gates, checking a chosen file, the transfer with progress and Cancel, the restart and the
// wait for the device to come back (30 s passed with Playwright's clock), Later, a lost link.
import { createHash } from "node:crypto";
import { expect, type Page, test } from "@playwright/test";
import {
  closePort,
  configure,
  defaultInfo,
  type FakeDeviceOptions,
  openAndConnect,
  setAnswer,
  written,
} from "./fake-device";
import { makeImage } from "../../page/src/firmware/testing";
import { shotDir } from "./page";

interface TestFile {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

const file = (name: string, bytes: Uint8Array): TestFile => ({
  name,
  mimeType: "application/octet-stream",
  buffer: Buffer.from(bytes),
});

const NEW = "7g.6";
const image = (size = 16384, version = NEW): TestFile =>
  file("firmware.bin", makeImage({ size, version }));

/** Opens the page with Playwright's clock installed and connects through the connect dialog. */
async function connect(page: Page, options: FakeDeviceOptions & { via?: "usb" | "wifi" } = {}) {
  await openAndConnect(page, { answers: { "OTA DATA": { acceptChunk: true } }, ...options });
}

async function openDialog(page: Page): Promise<void> {
  await page.click("#o_fw");
  await expect(page.locator("#fw")).toBeVisible();
}

/** Chooses a file the way the user does: fw_choose, then the system's file chooser. */
async function choose(page: Page, f: TestFile): Promise<void> {
  const chooser = page.waitForEvent("filechooser");
  await page.click("#fw_choose");
  await (await chooser).setFiles(f);
}

/** The OTA requests the page wrote, as "STEP args" (Base64 left out of DATA). */
async function otaSteps(page: Page): Promise<string[]> {
  const out: string[] = [];
  for (const line of await written(page)) {
    const m = /^#OTA \d+ (\S+)(?: (\S+))?/.exec(line);
    if (m) out.push(m[2] === undefined ? (m[1] ?? "") : `${m[1]} ${m[2]}`);
  }
  return out;
}

const logLines = (page: Page) => page.locator("#log > div");
const msg = (page: Page) => page.locator("#fw_msg");

/** Which of the three buttons show, and the texts of the first two. */
async function expectButtons(page: Page, go: string | null, alt: string | null, close: boolean) {
  for (const [id, text] of [
    ["#fw_go", go],
    ["#fw_alt", alt],
  ] as const) {
    if (text === null) await expect(page.locator(id)).toBeHidden();
    else await expect(page.locator(id)).toHaveText(text);
  }
  if (close) await expect(page.locator("#fw_close")).toBeVisible();
  else await expect(page.locator("#fw_close")).toBeHidden();
}

/**
 * Waits, in the page's own time, until the session polls for the hello after "REBOOT": its
 * first poll comes 1000 ms after the restart, so the 30 s wait has then run for about 1 s.
 */
async function restartPolling(page: Page): Promise<void> {
  await expect
    .poll(async () => {
      const lines = await written(page);
      const reboot = lines.findIndex((l) => /^#OTA \d+ REBOOT$/.test(l));
      return reboot >= 0 && lines.slice(reboot).includes("#HELLO 1");
    })
    .toBe(true);
}

/** From a fresh connection to the end of a successful transfer ("done"). */
async function sendImage(page: Page, f = image()): Promise<void> {
  await openDialog(page);
  await choose(page, f);
  await page.click("#fw_go");
  await expect(msg(page)).toHaveText(`Firmware ${NEW} written and verified. Restart the device now to start it?`);
}

test.describe("gates", () => {
  const cases = [
    {
      name: "over WiFi only the reason and Close",
      options: { via: "wifi" as const },
      cur: "7g.4",
      gate: "The firmware can be updated only with the device connected by USB.",
    },
    {
      name: "a device firmware that cannot update this way",
      options: { info: { ...defaultInfo, fw: "7f.9", ota: "" } },
      cur: "7f.9",
      gate: "The firmware on the device (7f.9) cannot be updated from the app: load 7g.0 or later once with PlatformIO over USB.",
    },
    {
      name: "no description yet: ? and a file may be chosen",
      options: { answerHello: false },
      cur: "?",
      gate: "",
    },
  ];
  for (const c of cases) {
    test(c.name, async ({ page }) => {
      await connect(page, c.options);
      await openDialog(page);
      await expect(page.locator("#fw_cur")).toHaveText(`Firmware on the device: ${c.cur}`);
      await expect(msg(page)).toHaveText(c.gate);
      await expect(msg(page)).toHaveClass(c.gate === "" ? "msg" : "msg err");
      if (c.gate === "") await expect(page.locator("#fw_pick")).toBeVisible();
      else await expect(page.locator("#fw_pick")).toBeHidden();
      await expect(page.locator("#fw_bar")).toBeHidden();
      await expectButtons(page, null, null, true);
      await page.click("#fw_close");
      await expect(page.locator("#fw")).toBeHidden();
    });
  }
});

test.describe("choosing a file", () => {
  test.beforeEach(async ({ page }) => {
    await connect(page);
    await openDialog(page);
  });

  const refused = [
    { why: "wrong size", bytes: makeImage({ size: 1023, version: NEW }) },
    { why: "wrong size", bytes: makeImage({ size: 1310721, version: NEW }) },
    { why: "it is not an ESP32 firmware image", bytes: makeImage({ size: 4096, magic: 0x7f, version: NEW }) },
    { why: "it is built for another chip, not the ESP32", bytes: makeImage({ size: 4096, chip: 2, version: NEW }) },
    {
      why: "it is not an application (bootloader or merged image?): use firmware.bin",
      bytes: makeImage({ size: 4096, appWord: 0, version: NEW }),
    },
    { why: "it is not a Velmora firmware (or it is older than 7g.0)", bytes: makeImage({ size: 4096 }) },
  ];

  test("each refused file names its reason and offers no Update", async ({ page }) => {
    // A good file first: a refusal must drop it again.
    await choose(page, image());
    await expectButtons(page, "Update", null, true);
    for (const r of refused) {
      await choose(page, file("bad.bin", r.bytes));
      await expect(msg(page)).toHaveText(`This file cannot be used: ${r.why}.`);
      await expect(msg(page)).toHaveClass("msg err");
      await expectButtons(page, null, null, true);
      await expect(page.locator("#fw_pick")).toBeVisible();
    }
  });

  test("an accepted file shows name, size in KB and both versions, and the same version is said", async ({
    page,
  }) => {
    await choose(page, file("new.bin", makeImage({ size: 1048576, version: NEW })));
    await expect(msg(page)).toHaveText(
      `new.bin, 1024 KB: firmware ${NEW} will replace 7g.4. The filter stops during the update (about 30 s): do not disconnect the cable.`,
    );
    await expect(msg(page)).toHaveClass("msg");
    await expectButtons(page, "Update", null, true);
    await choose(page, file("same.bin", makeImage({ size: 1536, version: "7g.4" })));
    await expect(msg(page)).toHaveText(
      "same.bin, 2 KB: firmware 7g.4 will replace 7g.4. The filter stops during the update (about 30 s): do not disconnect the cable. It is the same version.",
    );
    await expectButtons(page, "Update", null, true);
  });

  test("a refused start keeps the file button, and the same file can be chosen again", async ({ page }) => {
    await setAnswer(page, "OTA BEGIN", { ok: false, text: "busy learn" });
    const f = image();
    await choose(page, f);
    await page.click("#fw_go");
    const failed = "Update failed: a Learn is in progress, try again in a few seconds. The device keeps firmware 7g.4.";
    await expect(msg(page)).toHaveText(failed);
    await expect(msg(page)).toHaveClass("msg err");
    await expect(page.locator("#fw_pick")).toBeVisible();
    await expect(page.locator("#fw_bar")).toBeHidden();
    await expectButtons(page, null, null, true);
    await expect(logLines(page).last()).toHaveText(`[app] ${failed}`);
    await expect(logLines(page).last()).toHaveClass("err");
    expect(await otaSteps(page)).toEqual([`BEGIN ${f.buffer.length}`]);
    // The very same file again: the input was emptied, so the choice still counts.
    await choose(page, f);
    await expect(msg(page)).toHaveText(/^firmware\.bin, 16 KB: firmware 7g\.6 will replace 7g\.4\./);
    await expectButtons(page, "Update", null, true);
  });
});

test.describe("transfer and restart", () => {
  test("a full update: the bar reaches 100 %, the restarted device runs the new version", async ({ page }) => {
    await connect(page);
    const f = image(20000);
    await sendImage(page, f);
    await expect(msg(page)).toHaveClass("msg ok");
    await expect(page.locator("#fw_bar")).toBeVisible();
    // Written as "100.0%"; the browser reads the width back normalised.
    expect(await page.locator("#fw_fill").evaluate((e) => e.style.width)).toBe("100%");
    await expectButtons(page, "Restart now", "Later", false);
    await page.screenshot({ path: `${shotDir()}/firmware-done.png` });
    const md5 = createHash("md5").update(f.buffer).digest("hex");
    expect(await otaSteps(page)).toEqual([
      `BEGIN 20000`,
      "DATA 0",
      "DATA 2048",
      "DATA 4096",
      "DATA 6144",
      "DATA 8192",
      "DATA 10240",
      "DATA 12288",
      "DATA 14336",
      "DATA 16384",
      "DATA 18432",
      "END",
    ]);
    expect((await written(page)).find((l) => l.includes(" BEGIN "))).toMatch(new RegExp(`BEGIN 20000 ${md5}$`));
    await expect(logLines(page).filter({ hasText: "[app] Firmware update: sending" })).toHaveText(
      `[app] Firmware update: sending ${NEW} (20000 bytes)`,
    );

    // The device comes back with the new firmware.
    await configure(page, { info: { ...defaultInfo, fw: NEW }, hello: `VELMORA ${NEW}` });
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText(`Done: the device is running firmware ${NEW}.`);
    await expect(msg(page)).toHaveClass("msg ok");
    await expect(page.locator("#fw_cur")).toHaveText(`Firmware on the device: ${NEW}`);
    await expectButtons(page, null, null, true);
    expect((await otaSteps(page)).at(-1)).toBe("REBOOT");
    await expect(logLines(page).last()).toHaveText(`[app] Firmware now running: ${NEW}`);
    await page.click("#fw_close");
    await expect(page.locator("#fw")).toBeHidden();
  });

  test("a device back with another version gives fwOther", async ({ page }) => {
    await connect(page);
    await sendImage(page);
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText(
      "The device restarted with firmware 7g.4, not the new one: try the update again.",
    );
    await expect(msg(page)).toHaveClass("msg err");
    await expectButtons(page, null, null, true);
  });

  test("a version named by END replaces the file's, in fwDone and in the comparison after restart", async ({
    page,
  }) => {
    await connect(page);
    await setAnswer(page, "OTA END", { text: "7g.7" });
    await openDialog(page);
    await choose(page, image());
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText("Firmware 7g.7 written and verified. Restart the device now to start it?");
    await configure(page, { info: { ...defaultInfo, fw: "7g.7" } });
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText("Done: the device is running firmware 7g.7.");
    await expect(msg(page)).toHaveClass("msg ok");
  });

  test("no return within 30 s gives fwNoBack and Close; a late return still completes", async ({ page }) => {
    await connect(page);
    await sendImage(page);
    await configure(page, { answerHello: false, info: { ...defaultInfo, fw: NEW } });
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText("Restarting the device…");
    await restartPolling(page);
    await expectButtons(page, null, null, false);
    // About 1 s of the 30 has passed; the first jump stays well short of the rest.
    await page.clock.fastForward(27000);
    await expect(msg(page)).toHaveText("Restarting the device…");
    await page.clock.fastForward(3000);
    await expect(msg(page)).toHaveText(
      "The device did not answer within 30 s after the restart: check the cable, then connect again.",
    );
    await expect(msg(page)).toHaveClass("msg err");
    await expectButtons(page, null, null, true);
    // A minute later the device answers the hello polling after all.
    await page.clock.fastForward(60000);
    await configure(page, { answerHello: true });
    await expect(msg(page)).toHaveText(`Done: the device is running firmware ${NEW}.`);
  });

  test("Close while waiting ends the wait: a later description changes nothing", async ({ page }) => {
    await connect(page);
    await sendImage(page);
    await configure(page, { answerHello: false, info: { ...defaultInfo, fw: NEW } });
    await page.click("#fw_go");
    await restartPolling(page);
    await page.clock.fastForward(30000);
    await expect(page.locator("#fw_close")).toBeVisible();
    await page.click("#fw_close");
    await expect(page.locator("#fw")).toBeHidden();
    await configure(page, { answerHello: true });
    await expect(page.locator("#connLabel")).toContainText(`fw ${NEW}`);
    await expect(logLines(page).filter({ hasText: "Firmware now running" })).toHaveCount(0);
    // The next opening starts afresh with the version now running.
    await openDialog(page);
    await expect(page.locator("#fw_cur")).toHaveText(`Firmware on the device: ${NEW}`);
    await expect(msg(page)).toHaveText("");
  });

  test("a refused restart ends the dialog with the reason", async ({ page }) => {
    await connect(page);
    await sendImage(page);
    await setAnswer(page, "OTA REBOOT", { ok: false, text: "state" });
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText(
      "Update failed: the device had stopped waiting for data and cancelled the update. The device keeps firmware 7g.4.",
    );
    await expectButtons(page, null, null, true);
  });

  test("Later keeps the old firmware running, or shows why not", async ({ page }) => {
    await connect(page);
    await sendImage(page);
    await page.click("#fw_alt");
    await expect(msg(page)).toHaveText(
      "The filter is running again with firmware 7g.4: the new firmware starts at the next power-on.",
    );
    await expect(msg(page)).toHaveClass("msg");
    await expectButtons(page, null, null, true);
    expect((await otaSteps(page)).at(-1)).toBe("LATER");

    await page.click("#fw_close");
    await setAnswer(page, "OTA LATER", { ok: false, text: "usb" });
    await sendImage(page);
    await page.click("#fw_alt");
    await expect(msg(page)).toHaveText("The firmware can be updated only with the device connected by USB.");
    await expect(msg(page)).toHaveClass("msg err");
    await expectButtons(page, null, null, true);
  });
});

test.describe("what the dialog says while it waits", () => {
  // How the device answers "LATER": late, or never (the request then times out after 3 s).
  const laterCases = [
    {
      answer: { delayMs: 1500 },
      after: "The filter is running again with firmware 7g.4: the new firmware starts at the next power-on.",
    },
    { answer: { silent: true }, after: "no answer from the device" },
  ];
  for (const c of laterCases) {
    test(`Later shows it is pending until its answer: ${JSON.stringify(c.answer)}`, async ({ page }) => {
      await connect(page);
      await setAnswer(page, "OTA LATER", c.answer);
      await sendImage(page);
      const later = page.locator("#fw_alt");
      await later.click();
      await expect(later).toHaveAttribute("aria-busy", "true");
      await expect(later).toHaveAttribute("aria-disabled", "true");
      await expect(later).toHaveClass(/\bpending\b/);
      await expect(page.locator("#fw_go")).toHaveAttribute("aria-disabled", "true");
      // A second press while waiting (forced: it says it cannot be pressed) asks nothing more.
      await later.click({ force: true });
      await expect(msg(page)).toHaveText(c.after);
      expect((await otaSteps(page)).filter((s) => s === "LATER")).toHaveLength(1);
      await expect(later).toBeHidden();
      for (const name of ["aria-busy", "aria-disabled", "class"]) {
        const value = await later.getAttribute(name);
        expect(value === null || !/true|pending/.test(value), `${name}: ${value}`).toBe(true);
      }
      await expect(page.locator("#fw_go")).not.toHaveAttribute("aria-disabled", /.*/);
    });
  }

  test("the message, a live region, is written once per whole per cent while the bar moves on", async ({
    page,
  }) => {
    await connect(page);
    await openDialog(page);
    // 200 chunks of 2048 bytes: two to each per cent.
    await choose(page, image(409600));
    await page.evaluate(() => {
      const writes: string[] = [];
      const widths = new Set<string>();
      Object.defineProperty(window, "__fwWrites", { value: { writes, widths } });
      const msgLine = document.getElementById("fw_msg");
      const fill = document.getElementById("fw_fill");
      if (!msgLine || !fill) throw new Error("no message line or bar");
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) writes.push(n.textContent ?? "");
      }).observe(msgLine, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => widths.add(fill.style.width)).observe(fill, { attributes: true });
    });
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText(`Firmware ${NEW} written and verified. Restart the device now to start it?`);
    const { writes, widths } = await page.evaluate(() => {
      const seen = (window as unknown as { __fwWrites: { writes: string[]; widths: Set<string> } }).__fwWrites;
      return { writes: seen.writes, widths: [...seen.widths] };
    });
    const writing = writes.filter((w) => w.startsWith("Writing"));
    expect(writing).toHaveLength(101);
    expect(new Set(writing).size).toBe(writing.length);
    // The bar itself moves with every chunk.
    expect(widths.length).toBeGreaterThan(150);
  });
});

test.describe("cancel and failures", () => {
  test("Cancel lets the chunk in flight finish, sends ABORT and offers the file button again", async ({ page }) => {
    await connect(page, { answers: { "OTA DATA": { acceptChunk: true, delayMs: 150 } } });
    await openDialog(page);
    await choose(page, image(200000));
    await page.click("#fw_go");
    await expectButtons(page, null, "Cancel", false);
    await expect(page.locator("#fw_pick")).toBeHidden();
    await expect(msg(page)).toHaveText(/^Writing… [1-9]\d*%\. Do not disconnect the cable\.$/);
    await page.click("#fw_alt");
    const cancelled = "Update cancelled: the device keeps firmware 7g.4.";
    await expect(msg(page)).toHaveText(cancelled);
    await expect(msg(page)).toHaveClass("msg err");
    await expect(page.locator("#fw_bar")).toBeHidden();
    await expect(page.locator("#fw_pick")).toBeVisible();
    await expectButtons(page, null, null, true);
    await expect(logLines(page).last()).toHaveText(`[app] ${cancelled}`);
    await expect(logLines(page).last()).toHaveClass("err");
    const steps = await otaSteps(page);
    expect(steps.at(-1)).toBe("ABORT");
    expect(steps).not.toContain("END");
  });

  test("a bar with one decimal and a repeated chunk logged in the error colour", async ({ page }) => {
    await connect(page, { answers: { "OTA DATA": { acceptChunk: true, delayMs: 200 } } });
    await openDialog(page);
    // 3 chunks of 2048 bytes in 6144: the first confirmed chunk is 33.3 %.
    await choose(page, image(6144));
    await setAnswer(page, "OTA DATA", { ok: false, text: "crc", delayMs: 200 });
    await page.click("#fw_go");
    await expect(logLines(page).last()).toHaveText("[app] Firmware update: chunk sent again (crc at 0, try 1)");
    await expect(logLines(page).last()).toHaveClass("err");
    // From here the device keeps asking for offset 2048: the bar stays at one third.
    await setAnswer(page, "OTA DATA", { text: "2048", delayMs: 300 });
    await expect.poll(() => page.locator("#fw_fill").evaluate((e) => e.style.width)).toBe("33.3%");
    await expect(msg(page)).toHaveText("Writing… 33%. Do not disconnect the cable.");
  });

  test("a lost link closes the dialog at once and the failure goes to the log", async ({ page }) => {
    await connect(page, { answers: { "OTA DATA": { acceptChunk: true, delayMs: 200 } } });
    // Connected for longer than the quick USB retry's window, so the loss brings the dialog back.
    await page.clock.runFor(1100);
    await openDialog(page);
    await choose(page, image(200000));
    await page.click("#fw_go");
    await expect(msg(page)).toHaveText(/^Writing… [1-9]\d*%/);
    await closePort(page, "Input/output error");
    await expect(page.locator("#fw")).toBeHidden();
    const failed = "[app] Update failed: no answer from the device. The device keeps firmware 7g.4.";
    await expect(logLines(page).filter({ hasText: "Update failed" })).toHaveText(failed);
    await expect(logLines(page).filter({ hasText: "Update failed" })).toHaveClass("err");
    expect(await otaSteps(page)).not.toContain("ABORT");
    // The connect dialog says what the loss did to the update, not only that the link went.
    await expect(page.locator("#connect")).toBeVisible();
    await expect(page.locator("#c_msg")).toHaveText(
      "Disconnected during the firmware update: the device keeps firmware 7g.4",
    );
    // Connected again, the dialog starts afresh.
    await page.click("#c_usb");
    await expect(page.locator("#connect")).toBeHidden();
    await openDialog(page);
    await expect(msg(page)).toHaveText("");
    await expect(page.locator("#fw_pick")).toBeVisible();
    await expect(page.locator("#fw_bar")).toBeHidden();
    await expectButtons(page, null, null, true);
  });
});
