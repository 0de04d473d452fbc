// The log's tools as the user meets them, on the built page connected to the scripted device:
// arrival times, the filter, the error mark, Copy (the real clipboard) and Save (a real
// download), both settings remembered across a reload, and a header that fits every window size.
// Then the page as the virtual device serves it over plain http, where the browser offers no
// clipboard API: Copy by the older copy command, and the browser's refusal reported.
import { type ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import { readFile } from "node:fs/promises";
import { expect, type Page, test } from "@playwright/test";
import { connectOverUsb, emitEvent, installFakeDevice, pushLines, setAnswer } from "./fake-device";
import { rowFaults, WINDOW_SIZES } from "./fit";
import { pageUrl } from "./page";
import config from "./playwright.config";

// This file's loopback address, and a name for it that is not a loopback address: a page from it
// on port 80 counts as served by the device, and as an insecure page.
const SERVED_HOST = "127.0.0.43";
const DEVICE_NAME = "velmora-log.test";

test.use({
  launchOptions: {
    ...config.use?.launchOptions,
    args: [
      ...(config.use?.launchOptions?.args ?? []),
      `--host-resolver-rules=MAP ${DEVICE_NAME} ${SERVED_HOST}`,
    ],
  },
});

async function openConnected(page: Page): Promise<void> {
  await installFakeDevice(page);
  await page.goto(pageUrl());
  await connectOverUsb(page);
}

/** What the style sheet draws in front of each line's text ("" for nothing). */
const drawnBefore = (page: Page): Promise<string[]> =>
  page.locator("#log > div").evaluateAll((lines) =>
    lines.map((line) => {
      const content = getComputedStyle(line, "::before").content;
      // "none" or "normal" when nothing is drawn; otherwise a quoted string.
      return content.startsWith('"') ? (JSON.parse(content) as string) : "";
    }),
  );

const at = (h: number, m: number, s: number, ms: number): Date => new Date(2025, 4, 6, h, m, s, ms);

test("each line shows the time it arrived once the times are on, also for lines from before", async ({
  page,
}) => {
  await page.clock.setFixedTime(at(9, 8, 7, 6));
  await openConnected(page);
  await pushLines(page, ["#L learn done"]);
  await expect(page.locator("#log > div")).toHaveText(["learn done"]);
  expect(await drawnBefore(page)).toEqual([""]);

  await page.clock.setFixedTime(at(21, 0, 59, 450));
  await pushLines(page, ["boot: ok"]);
  await expect(page.locator("#log > div")).toHaveCount(2);
  await page.clock.setFixedTime(at(22, 0, 0, 0));

  const toggle = page.getByRole("button", { name: "Show each line's arrival time" });
  await expect(toggle).toHaveAttribute("aria-pressed", "false");
  await toggle.click();
  await expect(toggle).toHaveAttribute("aria-pressed", "true");
  expect(await drawnBefore(page)).toEqual(["09:08:07.006 ", "21:00:59.450 "]);
  // The time is drawn, not stored in the line: its text is still what arrived.
  await expect(page.locator("#log > div")).toHaveText(["learn done", "boot: ok"]);

  await toggle.click();
  expect(await drawnBefore(page)).toEqual(["", ""]);
});

test("errors stand out by colour and by a mark: unasked device errors and failed requests", async ({
  page,
}) => {
  await openConnected(page);
  await setAnswer(page, "MODE", { ok: false, text: "busy" });
  await pushLines(page, ["#L learn done", "#A 0 err overheated"]);
  await page.locator(".key[data-mode=N]").click();
  const lines = page.locator("#log > div");
  await expect(lines).toHaveText(["learn done", "Device: overheated", "[app] MODE N: busy"]);
  await expect(page.locator("#log > div.err")).toHaveCount(2);
  expect(await drawnBefore(page)).toEqual(["", "✖ ", "✖ "]);
  const colours = await lines.evaluateAll((all) => all.map((l) => getComputedStyle(l).color));
  expect(colours[1]).toBe(colours[2]);
  expect(colours[1]).not.toBe(colours[0]);

  await page.locator("#logTime").click();
  expect((await drawnBefore(page))[1]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} ✖ $/);
});

test("the filter shows only lines containing its text, ignoring case, and hides without dropping", async ({
  page,
}) => {
  await openConnected(page);
  await pushLines(page, ["#L Learn done", "boot: ok", "#L learning again"]);
  const lines = page.locator("#log > div");
  await expect(lines).toHaveCount(3);

  const filter = page.getByRole("searchbox", { name: "Show only the lines containing this text" });
  await expect(filter).toHaveAttribute("placeholder", "Filter");
  await filter.fill("LEARN");
  await expect(lines.filter({ visible: true })).toHaveText(["Learn done", "learning again"]);
  await pushLines(page, ["#L mode F", "#L learn 3"]);
  await expect(lines).toHaveCount(5);
  await expect(lines.filter({ visible: true })).toHaveText(["Learn done", "learning again", "learn 3"]);

  await filter.fill("");
  await expect(lines.filter({ visible: true })).toHaveCount(5);
});

test("the times toggle and the filter are remembered across a reload", async ({ page }) => {
  await openConnected(page);
  await page.locator("#logTime").click();
  await page.locator("#logFilter").fill("learn");
  await page.reload();
  await connectOverUsb(page);
  await expect(page.locator("#logTime")).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#logFilter")).toHaveValue("learn");
  await pushLines(page, ["#L other", "#L learn done"]);
  await expect(page.locator("#log > div")).toHaveCount(2);
  await expect(page.locator("#log > div").filter({ visible: true })).toHaveText(["learn done"]);
  expect((await drawnBefore(page))[1]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} $/);

  await page.locator("#logTime").click();
  await page.locator("#logFilter").fill("");
  await page.reload();
  await expect(page.locator("#logTime")).toHaveAttribute("aria-pressed", "false");
  await expect(page.locator("#logFilter")).toHaveValue("");
});

test("Copy puts the shown lines on the clipboard as shown, and says so", async ({ page, context }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.clock.setFixedTime(at(10, 0, 0, 1));
  await openConnected(page);
  await setAnswer(page, "MODE", { ok: false, text: "busy" });
  await pushLines(page, ["#L learn done", "boot: ok", "#A 0 err overheated"]);
  await expect(page.locator("#log > div")).toHaveCount(3);

  const copy = page.getByRole("button", { name: "Copy the shown lines to the clipboard" });
  await copy.click();
  await expect(copy).toHaveText("Copied");
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
    "learn done\nboot: ok\n✖ Device: overheated",
  );
  await expect(copy).toHaveText("Copy");

  await page.locator("#logTime").click();
  await page.locator("#logFilter").fill("e");
  await copy.click();
  await expect(copy).toHaveText("Copied");
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
    "10:00:00.001 learn done\n10:00:00.001 ✖ Device: overheated",
  );
});

test("Save downloads velmora-log-<date>.txt: a header with firmware and link, then every line with its time", async ({
  page,
}) => {
  await page.clock.setFixedTime(at(10, 0, 0, 1));
  await openConnected(page);
  await pushLines(page, ["#L learn done", "boot: ok", "#A 0 err overheated"]);
  await expect(page.locator("#log > div")).toHaveCount(3);
  await page.locator("#logFilter").fill("boot"); // the filter hides, Save still writes all

  const downloaded = page.waitForEvent("download");
  await page.getByRole("button", { name: "Save the device messages to a text file, with their times" }).click();
  const download = await downloaded;
  expect(download.suggestedFilename()).toBe("velmora-log-2025-05-06.txt");
  const text = await readFile(await download.path(), "utf8");
  expect(text).toBe(
    [
      "Velmora device messages, saved 2025-05-06 10:00:00.001; firmware 7g.4; connection USB /dev/ttyUSB0",
      "10:00:00.001 learn done",
      "10:00:00.001 boot: ok",
      "10:00:00.001 ✖ Device: overheated",
      "",
    ].join("\n"),
  );
});

test("Save tells its outcome beside the button: the name the shell wrote, or that it failed", async ({ page }) => {
  await page.clock.install();
  await openConnected(page);
  const save = page.locator("#logSave");
  const say = page.locator("#logSaveSay");
  const cases = [
    {
      report: (name: string) => ({ name, path: `/home/user/Downloads/${name.replace(".txt", " (1).txt")}` }),
      button: "Saved",
      said: (name: string) => `Saved to ${name.replace(".txt", " (1).txt")}`,
      line: (name: string) => `Saved to /home/user/Downloads/${name.replace(".txt", " (1).txt")}`,
    },
    {
      report: (name: string) => ({ name, error: "no space left on the disk" }),
      button: "Not saved",
      said: (name: string) => `Could not save ${name}: no space left on the disk`,
      line: (name: string) => `Could not save ${name}: no space left on the disk`,
    },
  ];
  for (const c of cases) {
    const downloaded = page.waitForEvent("download");
    await save.click();
    const name = (await downloaded).suggestedFilename();
    await emitEvent(page, "download-done", c.report(name));
    await expect(save).toHaveText(c.button);
    await expect(say).toHaveText(c.said(name));
    await expect(say).toHaveAttribute("role", "status");
    await expect(page.locator("#log > div").last()).toHaveText(c.line(name));
    // For a moment only: then the button's own name again.
    await page.clock.runFor(1500);
    await expect(save).toHaveText("Save");
  }
});

/** The log header: title, filter and buttons inside the panel, above the lines. */
const LOG_HEADER = { panel: ".log.pan", parts: ".loghd #logTitle, .loghd input, .loghd button", above: "#log" };

test("the log header fits every window size, in every language at the narrowest", async ({ page }) => {
  await openConnected(page);
  await page.locator("#logPause").click();
  await pushLines(page, ["#L skipped"]); // the skipped counter shown too
  await expect(page.locator("#logSkipped")).toBeVisible();
  for (const [width, height] of WINDOW_SIZES) {
    await page.setViewportSize({ width, height });
    expect.soft(await rowFaults(page, LOG_HEADER), `${width}x${height}`).toEqual([]);
  }
  await page.setViewportSize({ width: 380, height: 360 });
  for (const code of ["it", "fr", "es", "de", "en"]) {
    await page.locator("#lang").selectOption(code);
    await expect(page.locator("html")).toHaveAttribute("lang", code);
    expect.soft(await rowFaults(page, LOG_HEADER), code).toEqual([]);
  }
});

test.describe("a page the device serves over plain http", () => {
  let sim: ChildProcess | undefined;
  let simOutput = "";

  test.beforeAll(async () => {
    const bin = process.env.VELMORA_SIM_BIN ?? "";
    if (bin === "") throw new Error("environment variable VELMORA_SIM_BIN is not set");
    const html = process.env.VELMORA_PAGE_HTML ?? "";
    const child = spawn(
      bin,
      ["--bind", SERVED_HOST, "--ws-port", "81", "--http-port", "80", "--page", html, "--device-error", "200,overheated"],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    sim = child;
    await new Promise<void>((resolve, reject) => {
      const seen = (chunk: Buffer): void => {
        simOutput += chunk.toString();
        if (simOutput.includes("velmora-sim: ready")) resolve();
      };
      child.stdout.on("data", seen);
      child.stderr.on("data", seen);
      child.on("exit", (code) => reject(new Error(`velmora-sim ended (${code}) before ready:\n${simOutput}`)));
    });
  });
  test.afterAll(async () => {
    if (sim === undefined || sim.exitCode !== null) return;
    sim.kill("SIGTERM");
    await once(sim, "exit");
  });

  test("Copy works by the copy command; a copy the user did not start is refused and reported", async ({
    page,
    context,
  }) => {
    await page.goto(`http://${DEVICE_NAME}/`);
    // Nothing here may act as a user gesture before the refused copy: the page is asked through
    // the protocol directly, which grants none (Playwright's own calls would).
    const cdp = await context.newCDPSession(page);
    const ask = async (expression: string): Promise<unknown> =>
      ((await cdp.send("Runtime.evaluate", { expression, userGesture: false, returnByValue: true })) as { result: { value: unknown } })
        .result.value;
    expect(await ask("[window.isSecureContext, typeof navigator.clipboard]")).toEqual([false, "undefined"]);
    await expect
      .poll(() => ask("document.querySelector('#log > div')?.textContent ?? ''"))
      .toBe("Device: overheated");
    expect(await ask("navigator.userActivation.isActive")).toBe(false);
    await ask("document.getElementById('logCopy').click()");
    await expect(page.locator("#log > div")).toHaveText([
      "Device: overheated",
      "[app] Could not copy to the clipboard: the browser refused the copy command",
    ]);
    await expect(page.locator("#log > div.err")).toHaveCount(2);
    await expect(page.locator("#logCopy")).toHaveText("Copy");

    // The user's own click copies; a secure page of the same browser reads the clipboard back.
    await page.locator("#logFilter").fill("device");
    await page.locator("#logCopy").click();
    await expect(page.locator("#logCopy")).toHaveText("Copied");
    await context.grantPermissions(["clipboard-read"]);
    const reader = await context.newPage();
    await reader.goto(pageUrl());
    expect(await reader.evaluate(() => navigator.clipboard.readText())).toBe("✖ Device: overheated");
  });

  test("Save is an ordinary download naming the WiFi link; no saved-to line in a browser", async ({ page }) => {
    await page.goto(`http://${DEVICE_NAME}/`);
    await expect(page.locator("#log > div")).toHaveText(["Device: overheated"]);
    const downloaded = page.waitForEvent("download");
    await page.locator("#logSave").click();
    const download = await downloaded;
    expect(download.suggestedFilename()).toMatch(/^velmora-log-\d{4}-\d{2}-\d{2}\.txt$/);
    const rows = (await readFile(await download.path(), "utf8")).split("\n");
    expect(rows[0]).toMatch(
      new RegExp(`^Velmora device messages, saved \\S+ \\S+; firmware 7g\\.4; connection WiFi ${DEVICE_NAME}$`),
    );
    expect(rows.slice(1)).toEqual([expect.stringMatching(/^\d\d:\d\d:\d\d\.\d{3} ✖ Device: overheated$/), ""]);
    await expect(page.locator("#log > div")).toHaveCount(1);
    // Beside the button, the name the browser was given to file it under.
    await expect(page.locator("#logSave")).toHaveText("Saved");
    await expect(page.locator("#logSaveSay")).toHaveText(`Saved to ${download.suggestedFilename()}`);
  });
});
