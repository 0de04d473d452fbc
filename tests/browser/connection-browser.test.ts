// The built page in an ordinary browser against the virtual device over a real WebSocket: a page
// given a host (the ws parameter) or served by the device connects by itself, reconnects every
// 2000 ms after the device drops it, and never shows the connect dialog on its own.
import { expect, test, type Page } from "@playwright/test";
import { type ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import config from "./playwright.config";
import { pageUrl } from "./page";

// Loopback addresses of this file only: each virtual device binds port 81 on its own address.
const WS_HOST = "127.0.0.21";
const SERVED_HOST = "127.0.0.22";
// Resolved by the browser to SERVED_HOST: a page from a name that is not a loopback address, on
// port 80, counts as served by the device.
const DEVICE_NAME = "velmora-device.test";

test.use({
  launchOptions: {
    ...config.use?.launchOptions,
    args: [
      ...(config.use?.launchOptions?.args ?? []),
      `--host-resolver-rules=MAP ${DEVICE_NAME} ${SERVED_HOST}`,
    ],
  },
});

interface Sim {
  process: ChildProcess;
  output: string;
}

/** Starts velmora-sim on `bind` and waits for its "ready" line. */
async function startSim(bind: string, extra: string[]): Promise<Sim> {
  const bin = process.env.VELMORA_SIM_BIN;
  if (bin === undefined || bin === "") throw new Error("environment variable VELMORA_SIM_BIN is not set");
  const child = spawn(bin, ["--bind", bind, "--ws-port", "81", ...extra], { stdio: ["ignore", "pipe", "pipe"] });
  const sim: Sim = { process: child, output: "" };
  const ready = new Promise<void>((resolve, reject) => {
    const seen = (chunk: Buffer) => {
      sim.output += chunk.toString();
      if (sim.output.includes("velmora-sim: ready")) resolve();
    };
    child.stdout?.on("data", seen);
    child.stderr?.on("data", seen);
    child.on("exit", (code) => reject(new Error(`velmora-sim ended (${code}) before ready:\n${sim.output}`)));
  });
  await ready;
  return sim;
}

async function stopSim(sim: Sim | undefined): Promise<void> {
  if (sim === undefined || sim.process.exitCode !== null) return;
  sim.process.kill("SIGTERM");
  await once(sim.process, "exit");
}

/** Records every state of the connection dot and whether the dialog was ever shown. */
async function watchConnection(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen = { dots: [] as string[], times: [] as number[], dialogShown: false };
    Object.assign(window, { connectionSeen: seen });
    document.addEventListener("DOMContentLoaded", () => {
      const dot = document.getElementById("dot");
      const dialog = document.getElementById("connect");
      const record = () => {
        const state = dot?.className ?? "";
        if (seen.dots.at(-1) !== state) {
          seen.dots.push(state);
          seen.times.push(performance.now());
        }
        if (dialog !== null && !dialog.hidden) seen.dialogShown = true;
      };
      record();
      new MutationObserver(record).observe(document.body, { attributes: true, subtree: true });
    });
  });
}

const seen = (page: Page) =>
  page.evaluate(
    () =>
      (window as unknown as { connectionSeen: { dots: string[]; times: number[]; dialogShown: boolean } })
        .connectionSeen,
  );

test.describe("a page given a host by the ws parameter", () => {
  let sim: Sim | undefined;
  test.beforeAll(async () => {
    sim = await startSim(WS_HOST, ["--http-port", "0"]);
  });
  test.afterAll(async () => stopSim(sim));

  test("connects by itself, retries every 2000 ms while the device is away, offers Disconnect", async ({ page }) => {
    await watchConnection(page);
    await page.goto(`${pageUrl()}?ws=${WS_HOST}`);
    await expect(page.locator("#connLabel")).toHaveText(`${WS_HOST} · fw 7g.4`);
    await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
    await expect(page.locator("#btnDisc")).toBeVisible();
    await expect(page.locator("#wifiSetup")).toBeHidden();

    // The device goes away: the page tries again every 2000 ms, without the dialog, and comes
    // back by itself once the device is there again.
    const onSince = (await seen(page)).dots.length;
    await stopSim(sim);
    await expect
      .poll(async () => (await seen(page)).dots.slice(onSince).filter((d) => d === "dot wait").length)
      .toBeGreaterThanOrEqual(2);
    sim = await startSim(WS_HOST, ["--http-port", "0"]);
    await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
    const { dots, times, dialogShown } = await seen(page);
    expect(dialogShown).toBe(false);
    // Never sooner than the reconnect delay after showing "off" (timers never fire early).
    for (let i = onSince; i + 1 < dots.length; i++) {
      if (dots[i] === "dot off") expect((times[i + 1] ?? 0) - (times[i] ?? 0)).toBeGreaterThan(1950);
    }
    expect(await page.evaluate(() => localStorage.getItem("vl.host"))).toBe(WS_HOST);
    expect(await page.evaluate(() => localStorage.getItem("vl.link"))).toBe("wifi");

    // Disconnect shows the browser's dialog: no port picker, and nothing remembered of a port.
    await page.locator("#btnDisc").click();
    await expect(page.locator("#connect")).toBeVisible();
    await expect(page.locator("#dot")).toHaveAttribute("class", "dot off");
    await expect(page.locator("#c_ports")).toBeHidden();
    await expect(page.locator("#c_ws")).toBeEnabled();
    await expect(page.locator("#c_wsNote")).toBeHidden();
    const webSerial = await page.evaluate(() => "serial" in navigator && window.isSecureContext);
    await expect(page.locator("#c_usb")).toBeEnabled({ enabled: webSerial });
    if (webSerial) await expect(page.locator("#c_usbNote")).toBeHidden();
    else await expect(page.locator("#c_usbNote")).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("vl.port"))).toBeNull();
  });
});

test.describe("a page served by the device", () => {
  let sim: Sim | undefined;
  test.beforeAll(async () => {
    const html = process.env.VELMORA_PAGE_HTML ?? "";
    sim = await startSim(SERVED_HOST, ["--http-port", "80", "--page", html, "--close-after", "1500,1"]);
  });
  test.afterAll(async () => stopSim(sim));

  test("connects to its own host, reconnects, shows WiFi setup and never Disconnect", async ({ page }) => {
    await watchConnection(page);
    await page.goto(`http://${DEVICE_NAME}/`);
    await expect(page.locator("#connLabel")).toHaveText(`${DEVICE_NAME} · fw 7g.4`);
    await expect(page.locator("#wifiSetup")).toBeVisible();
    await expect(page.locator("#wifiSetup")).toHaveAttribute("href", "/wifi");
    await expect(page.locator("#btnDisc")).toBeHidden();

    await expect.poll(async () => (await seen(page)).dots).toContain("dot off");
    await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
    await expect(page.locator("#btnDisc")).toBeHidden();
    expect((await seen(page)).dialogShown).toBe(false);
  });
});
