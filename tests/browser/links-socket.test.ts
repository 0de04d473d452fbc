// BrowserSocketLink in Chromium against the virtual device's WebSocket line server on port 81.
// Each simulator gets its own loopback address. VELMORA_SIM_BIN names the simulator binary.
import { expect, test, type Page } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { bundlePageModules, pageUrl } from "./page";

const linksModule = bundlePageModules(
  `import { BrowserSocketLink } from "./links/browser-socket";
      Object.assign(window, { testSocket: { BrowserSocketLink, lines: [], closes: [] } });`,
);

declare global {
  interface Window {
    testSocket: {
      BrowserSocketLink: typeof import("../../page/src/links/browser-socket").BrowserSocketLink;
      lines: string[];
      closes: string[];
      link?: import("../../page/src/links/browser-socket").BrowserSocketLink;
    };
  }
}

function simBinary(): string {
  const bin = process.env.VELMORA_SIM_BIN;
  if (bin === undefined || bin === "") {
    throw new Error(
      "VELMORA_SIM_BIN is not set: point it at the built velmora-sim (ctest sets it; by hand use build-app/velmora-sim)",
    );
  }
  return bin;
}

/** Starts the simulator on `address` (WebSocket on port 81) and resolves once it is ready. */
async function startSim(address: string, extra: string[] = []): Promise<ChildProcess> {
  const sim = spawn(
    simBinary(),
    ["--bind", address, "--http-port", "0", "--page", process.env.VELMORA_PAGE_HTML ?? "", ...extra],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  await new Promise<void>((ready, failed) => {
    const timer = setTimeout(() => failed(new Error(`velmora-sim not ready:\n${output}`)), 20_000);
    const read = (chunk: Buffer): void => {
      output += chunk.toString();
      if (output.includes("velmora-sim: ready")) {
        clearTimeout(timer);
        ready();
      }
    };
    sim.stdout?.on("data", read);
    sim.stderr?.on("data", read);
    sim.on("exit", (code) => {
      clearTimeout(timer);
      failed(new Error(`velmora-sim ended (${code}) before it was ready:\n${output}`));
    });
  });
  return sim;
}

async function stopSim(sim: ChildProcess | undefined): Promise<void> {
  if (sim === undefined || sim.exitCode !== null) return;
  const ended = new Promise((done) => sim.once("exit", done));
  sim.kill("SIGTERM");
  await ended;
}

async function open(page: Page): Promise<void> {
  await page.goto(pageUrl());
  await page.addScriptTag({ content: linksModule });
}

const connect = (page: Page, host: string): Promise<string> =>
  page.evaluate(async (h) => {
    const t = window.testSocket;
    try {
      const link = await t.BrowserSocketLink.connect(h);
      link.onLine = (line) => t.lines.push(line);
      link.onClose = (reason) => t.closes.push(reason);
      t.link = link;
      return "open";
    } catch (e) {
      return (e as Error).message;
    }
  }, host);

const lines = (page: Page): Promise<string[]> => page.evaluate(() => window.testSocket.lines);
const closes = (page: Page): Promise<string[]> => page.evaluate(() => window.testSocket.closes);

test.describe("against a running device", () => {
  let sim: ChildProcess | undefined;
  test.beforeAll(async () => {
    sim = await startSim("127.0.0.51");
  });
  test.afterAll(async () => {
    await stopSim(sim);
  });

  test("records arrive without a hello, and a request is answered", async ({ page }) => {
    await open(page);
    expect(await connect(page, "127.0.0.51")).toBe("open");
    // Over WiFi the device sends its description and status unasked.
    await expect.poll(async () => (await lines(page)).some((l) => l.startsWith("#I {"))).toBe(true);
    await expect.poll(async () => (await lines(page)).some((l) => l.startsWith("#S {"))).toBe(true);
    expect((await lines(page)).some((l) => l.startsWith("#HELLO"))).toBe(false);

    await page.evaluate(() => window.testSocket.link?.send("#MODE 1 B"));
    await expect.poll(async () => (await lines(page)).filter((l) => l.startsWith("#A "))).toEqual([
      "#A 1 ok",
    ]);
    expect(await closes(page)).toEqual([]);
  });

  test("close() reports nothing", async ({ page }) => {
    await open(page);
    expect(await connect(page, "127.0.0.51")).toBe("open");
    await page.evaluate(() => window.testSocket.link?.close());
    await page.waitForFunction(() => window.testSocket.link?.ws?.readyState === WebSocket.CLOSED);
    expect(await closes(page)).toEqual([]);
  });
});

test.describe("against a device that drops the connection", () => {
  let sim: ChildProcess | undefined;
  test.beforeAll(async () => {
    sim = await startSim("127.0.0.52", ["--close-after", "800"]);
  });
  test.afterAll(async () => {
    await stopSim(sim);
  });

  test("the close is reported once, and later sends are dropped quietly", async ({ page }) => {
    await open(page);
    expect(await connect(page, "127.0.0.52")).toBe("open");
    await expect.poll(() => closes(page)).toEqual(["connection closed"]);
    await page.evaluate(() => window.testSocket.link?.send("#PING"));
    await page.waitForFunction(() => window.testSocket.link?.ws?.readyState === WebSocket.CLOSED);
    expect(await closes(page)).toEqual(["connection closed"]);
  });
});

test("a host where nothing listens fails with \"connection failed\"", async ({ page }) => {
  await open(page);
  expect(await connect(page, "127.0.0.53")).toBe("connection failed");
});
