// The main panel on the built page over the fake shell: readouts and keys follow the device's
// status, every panel key sends its request, the two confirmations, and failed requests logged.
import { expect, test } from "@playwright/test";
import { clearWritten, pushLines, pushStatus, setAnswer } from "./fake-device";
import { connectPanel, cssColor, panelInfo, panelStatus, requests } from "./panel-device";

const readouts = [
  {
    name: "an update in progress wins over the mode, whose key stays lit",
    status: { ota: "rx", mode: "B" },
    mode: ["UPDATE", "var(--bad)"],
    lit: "B",
  },
  { name: "a finished update still shows UPDATE", status: { ota: "done", mode: "N" }, mode: ["UPDATE", "var(--bad)"], lit: "N" },
  { name: "passthrough", status: { mode: "B" }, mode: ["PASSTHR.", "var(--amb)"], lit: "B" },
  { name: "an unknown mode letter", status: { mode: "X" }, mode: ["", "var(--amb)"], lit: null },
  { name: "a failed learn wins over a stored profile", status: { learn: "err", prof: true }, prof: ["FAILED", "var(--bad)"] },
  { name: "learning", status: { learn: "run", prof: false }, prof: ["LEARNING", "var(--tea)"], learning: true },
  { name: "a stored profile", status: { learn: "", prof: true }, prof: ["PRESENT", "var(--tea)"] },
  { name: "no profile", status: { learn: "idle", prof: false }, prof: ["MISSING", "var(--bad)"] },
  { name: "an open band whatever its edges", status: { bwOpen: true, bwLo: 1, bwHi: 2 }, band: "OPEN" },
  { name: "band edges as the device gives them", status: { bwOpen: false, bwLo: 150.5, bwHi: 2327 }, band: "150.5–2327" },
  { name: "a load of 36.5 per cent", status: { load: 36.5, lim: "LIM" }, cpu: "37% · LIM" },
  { name: "a load of 0.49 per cent and a numeric limiter", status: { load: 0.49, lim: 3 }, cpu: "0% · 3" },
] as const;

test.describe("readouts", () => {
  test.beforeEach(async ({ page }) => connectPanel(page));

  for (const c of readouts) {
    test(c.name, async ({ page }) => {
      await pushStatus(page, { ...panelStatus, ...c.status });
      if ("mode" in c) {
        await expect(page.locator("#r_mode")).toHaveText(c.mode[0]);
        await expect(page.locator("#r_mode")).toHaveCSS("color", await cssColor(page, c.mode[1]));
        for (const letter of ["F", "B", "N"]) {
          const key = page.locator(`[data-mode="${letter}"]`);
          if (letter === c.lit) await expect(key).toHaveClass(/\bon\b/);
          else await expect(key).not.toHaveClass(/\bon\b/);
        }
      }
      if ("prof" in c) {
        await expect(page.locator("#r_prof")).toHaveText(c.prof[0]);
        await expect(page.locator("#r_prof")).toHaveCSS("color", await cssColor(page, c.prof[1]));
        const learning = "learning" in c;
        await expect(page.locator("#learnTxt")).toHaveText(learning ? "LEARNING" : "LEARN");
        if (learning) await expect(page.locator("#k_learn")).toHaveClass(/\bbusy\b/);
        else await expect(page.locator("#k_learn")).not.toHaveClass(/\bbusy\b/);
      }
      if ("band" in c) await expect(page.locator("#r_band")).toHaveText(c.band);
      if ("cpu" in c) await expect(page.locator("#r_cpu")).toHaveText(c.cpu);
    });
  }

  test("control source, its help line, the takeover choice and the toggles", async ({ page }) => {
    await pushStatus(page, { ...panelStatus, ctrl: "POT", takeover: "JUMP", wifi: false, spec: true });
    await expect(page.locator("[data-ctrl].on")).toHaveAttribute("data-ctrl", "POT");
    await expect(page.locator("[data-ctrl].on")).toHaveCount(1);
    await expect(page.locator("#ctrlHelp")).toHaveText("Threshold, floor and band follow the potentiometers only.");
    await expect(page.locator("#takeover")).toHaveValue("JUMP");
    await expect(page.locator("#o_wifi")).toHaveText("WiFi OFF");
    await expect(page.locator("#o_wifi")).not.toHaveClass(/\bon\b/);
    await expect(page.locator("#o_spec")).toHaveText("Spectrum ON");
    await expect(page.locator("#o_spec")).toHaveClass(/\bon\b/);
    await pushStatus(page, { ...panelStatus, ctrl: "SOMETHING" });
    await expect(page.locator("[data-ctrl].on")).toHaveCount(0);
    await expect(page.locator("#ctrlHelp")).toHaveText("");
  });

  test("a patch renders like a full status and keeps what it does not carry", async ({ page }) => {
    await pushLines(page, ['#E {"mode":"N","up":99}']);
    await expect(page.locator("#r_mode")).toHaveText("NOISE ONLY");
    await expect(page.locator("#foot")).toHaveText(/ · up 99 s$/);
    await expect(page.locator("#r_cpu")).toHaveText("23% · -");
  });

  test("a status that cannot be rendered goes to the log and keeps what came before", async ({ page }) => {
    const line = "#S " + JSON.stringify({ ...panelStatus, mode: "N", load: "high" });
    await pushLines(page, [line]);
    await expect(page.locator("#log > div.con")).toHaveText(line);
    await expect(page.locator("#r_mode")).toHaveText("NOISE ONLY");
    await expect(page.locator("#r_cpu")).toHaveText("23% · -");
  });
});

test("the footer with a description shows the device's figures", async ({ page }) => {
  await connectPanel(page, { info: { ...panelInfo, fs: 44100, fft: 256 } });
  await expect(page.locator("#foot")).toHaveText("fw 7g.4 · 44.1 kHz · FFT 256 · /dev/ttyUSB0 · up 12 s");
  await pushLines(page, ["#I " + JSON.stringify({ ...panelInfo, fs: 16000, fft: 256, fw: "8a" })]);
  await expect(page.locator("#foot")).toHaveText("fw 8a · 16 kHz · FFT 256 · /dev/ttyUSB0 · up 12 s");
});

test("the footer without a description holds only the link and the uptime", async ({ page }) => {
  await connectPanel(page, { info: null, status: { ...panelStatus, up: 3601 } });
  await expect(page.locator("#foot")).toHaveText("/dev/ttyUSB0 · up 3601 s");
  await expect(page.locator("#knobs > .knob")).toHaveCount(0);
});

test.describe("requests", () => {
  test.beforeEach(async ({ page }) => {
    await connectPanel(page);
    await clearWritten(page);
  });

  test("each key sends its request and changes nothing by itself", async ({ page }) => {
    const presses: [string, string][] = [
      ['[data-mode="N"]', "MODE N"],
      ['[data-mode="B"]', "MODE B"],
      ['[data-mode="F"]', "MODE F"],
      ["#k_learn", "LEARN"],
      ['[data-ctrl="POT"]', "CTRL POT"],
      ['[data-ctrl="APP"]', "CTRL APP"],
      ['[data-ctrl="MIX"]', "CTRL MIX"],
      ["#o_spec", "STREAM off"],
      ["#o_def", "DEFAULTS"],
    ];
    for (const [selector, request] of presses) {
      await page.click(selector);
      await expect.poll(() => requests(page)).toContain(request);
    }
    expect(await requests(page)).toEqual(presses.map(([, r]) => r));
    await expect(page.locator("#r_mode")).toHaveText("FILTER");
    await expect(page.locator("[data-mode].on")).toHaveAttribute("data-mode", "F");
    await expect(page.locator("#k_learn")).not.toHaveClass(/\bbusy\b/);
    await expect(page.locator("#o_spec")).toHaveText("Spectrum ON");
    await pushStatus(page, { ...panelStatus, spec: false });
    await expect(page.locator("#o_spec")).toHaveText("Spectrum OFF");
    await page.click("#o_spec");
    await expect.poll(() => requests(page)).toContain("STREAM on");
  });

  test("the takeover choice sends the control source with it and snaps back", async ({ page }) => {
    await pushStatus(page, { ...panelStatus, ctrl: "APP", takeover: "JUMP" });
    await expect(page.locator("#takeover")).toHaveValue("JUMP");
    await page.selectOption("#takeover", "SOFT");
    await expect.poll(() => requests(page)).toEqual(["CTRL APP SOFT"]);
    await expect(page.locator("#takeover")).toHaveValue("SOFT");
    // The device did not adopt it: its next status puts the choice back.
    await pushStatus(page, { ...panelStatus, ctrl: "APP", takeover: "JUMP", up: 13 });
    await expect(page.locator("#takeover")).toHaveValue("JUMP");
  });

  test("WiFi off over USB asks nothing", async ({ page }) => {
    let asked = 0;
    page.on("dialog", (d) => {
      asked += 1;
      void d.dismiss();
    });
    await page.click("#o_wifi");
    await expect.poll(() => requests(page)).toEqual(["WIFI off"]);
    await pushStatus(page, { ...panelStatus, wifi: false });
    await expect(page.locator("#o_wifi")).toHaveText("WiFi OFF");
    await page.click("#o_wifi");
    await expect.poll(() => requests(page)).toEqual(["WIFI off", "WIFI on"]);
    expect(asked).toBe(0);
  });

  test("CLEAR asks first and sends only when accepted", async ({ page }) => {
    const questions: string[] = [];
    let accept = false;
    page.on("dialog", (d) => {
      questions.push(d.message());
      void (accept ? d.accept() : d.dismiss());
    });
    await page.click("#o_clear");
    await expect.poll(() => questions.length).toBe(1);
    accept = true;
    await page.click("#o_clear");
    await expect.poll(() => requests(page)).toEqual(["CLEAR"]);
    expect(questions).toEqual(["Clear the noise profile?", "Clear the noise profile?"]);
  });

  test("a failed request leaves the panel and logs an [app] line", async ({ page }) => {
    await setAnswer(page, "MODE", { ok: false, text: "busy" });
    await setAnswer(page, "LEARN", { silent: true });
    await page.click('[data-mode="N"]');
    await expect(page.locator("#log > div.err")).toHaveText(["[app] MODE N: busy"]);
    await page.click("#k_learn");
    await page.clock.fastForward(3100);
    // Without an argument the blank before the colon remains.
    await expect(page.locator("#log > div.err").last()).toHaveText("[app] LEARN : no answer");
    await expect(page.locator("#r_mode")).toHaveText("FILTER");
  });
});

test("WiFi off over WiFi asks first; declining sends nothing", async ({ page }) => {
  await connectPanel(page, { via: "wifi" });
  await clearWritten(page);
  const questions: string[] = [];
  let accept = false;
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (accept ? d.accept() : d.dismiss());
  });
  await page.click("#o_wifi");
  await expect.poll(() => questions).toEqual(["Turn WiFi off? This page will lose the connection."]);
  accept = true;
  await page.click("#o_wifi");
  await expect.poll(() => requests(page)).toEqual(["WIFI off"]);
  expect(questions).toHaveLength(2);
});

test("a patch of one parameter changes only that knob's elements", async ({ page }) => {
  await connectPanel(page);
  await expect(page.locator("#knobs > .knob")).toHaveCount(panelInfo.params.length);
  await page.evaluate(() => {
    const w = window as unknown as { changed: Node[] };
    w.changed = [];
    // The panel: everything under the header, which is the connection's.
    const observer = new MutationObserver((records) => w.changed.push(...records.map((r) => r.target)));
    for (const part of document.querySelectorAll("main, #foot")) {
      observer.observe(part, { subtree: true, childList: true, attributes: true, characterData: true });
    }
  });
  await pushLines(page, ['#E {"vol":7}']);
  await expect(page.getByRole("slider", { name: "OUT GAIN", exact: true })).toHaveAttribute("aria-valuenow", "7");
  const outside = await page.evaluate(() => {
    const vol = document.querySelector('.knob:has([aria-label="OUT GAIN"])');
    const targets = (window as unknown as { changed: Node[] }).changed;
    const out = targets.filter((t) => !vol?.contains(t));
    return { count: targets.length, outside: out.length, what: out.map((t) => (t as Element).outerHTML ?? t.nodeName) };
  });
  expect(outside.count).toBeGreaterThan(0);
  expect(outside.outside, JSON.stringify(outside.what)).toBe(0);
});

test("mode keys and control-source buttons are toggle buttons, pressed exactly as lit", async ({ page }) => {
  await connectPanel(page);
  const modes = page.locator("[data-mode]");
  const sources = page.locator("[data-ctrl]");
  const steps = [
    { status: {}, pressed: ["FILTER", "BOTH"], modes: ["true", "false", "false"], sources: ["true", "false", "false"] },
    {
      status: { mode: "N", ctrl: "POT", up: 13 },
      pressed: ["NOISE ONLY", "KNOBS"],
      modes: ["false", "false", "true"],
      sources: ["false", "true", "false"],
    },
    // During an update the mode readout says so, and the device's mode key stays pressed.
    {
      status: { mode: "B", ctrl: "APP", ota: "rx", up: 14 },
      pressed: ["PASSTHR.", "APP"],
      modes: ["false", "true", "false"],
      sources: ["false", "false", "true"],
    },
  ];
  for (const step of steps) {
    await pushStatus(page, { ...panelStatus, ...step.status });
    await expect(page.getByRole("button", { pressed: true })).toHaveText(step.pressed);
    for (const [keys, want] of [
      [modes, step.modes],
      [sources, step.sources],
    ] as const) {
      for (const [at, pressed] of want.entries()) {
        const key = keys.nth(at);
        await expect(key).toHaveAttribute("aria-pressed", pressed);
        if (pressed === "true") await expect(key).toHaveClass(/\bon\b/);
        else await expect(key).not.toHaveClass(/\bon\b/);
      }
    }
  }
});
