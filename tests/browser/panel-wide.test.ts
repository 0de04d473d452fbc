// The wide layout against the virtual device over WiFi (the page's ?ws= address): streaming on,
// a learned profile, seven knobs and the readouts, with a screenshot of the whole window for the
// README. Runs only where VELMORA_SIM_BIN names a built velmora-sim; skipped otherwise.
import { expect, test } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { pageUrl, shotDir } from "./page";

// Loopback address of this file: the virtual device owns its port 81 there.
const ADDRESS = "127.0.0.33";
const sim = process.env.VELMORA_SIM_BIN ?? "";

test.skip(sim === "", "VELMORA_SIM_BIN is not set");

let device: ChildProcess | null = null;

test.beforeAll(async () => {
  const child = spawn(sim, ["--bind", ADDRESS, "--ws-port", "81", "--http-port", "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  device = child;
  let output = "";
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`velmora-sim did not get ready:\n${output}`)), 20_000);
    const seen = (chunk: Buffer): void => {
      output += chunk.toString();
      if (output.includes("velmora-sim: ready")) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout?.on("data", seen);
    child.stderr?.on("data", seen);
    child.on("exit", (code) => reject(new Error(`velmora-sim ended (${code}):\n${output}`)));
  });
});

test.afterAll(() => {
  device?.kill("SIGTERM");
});

test("wide layout with a live spectrum, seven knobs and the readouts", async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 880 });
  await page.goto(`${pageUrl()}?ws=${ADDRESS}`);
  await expect(page.locator("#dot")).toHaveClass(/\bon\b/);
  await expect(page.locator("#knobs > .knob")).toHaveCount(7);
  await expect(page.locator("#r_mode")).toHaveText("FILTER");

  if ((await page.locator("#o_spec").textContent()) !== "Spectrum ON") await page.click("#o_spec");
  await expect(page.locator("#o_spec")).toHaveText("Spectrum ON");
  await page.click("#k_learn");
  await expect(page.locator("#r_prof")).toHaveText("LEARNING");
  await expect(page.locator("#r_prof")).toHaveText("PRESENT");
  await expect(page.locator("#r_band")).toHaveText(/^(OPEN|\d+(\.\d+)?–\d+(\.\d+)?)$/);
  await expect(page.locator("#r_cpu")).toHaveText(/^\d+% · /);
  await expect(page.locator("#foot")).toHaveText(/^fw 7g\.4 · 48 kHz · FFT 1024 · .+ · up \d+ s$/);

  // The output curve is on the canvas: amber pixels in the plot.
  await expect
    .poll(() =>
      page.evaluate(() => {
        const cv = document.getElementById("cv") as HTMLCanvasElement;
        const data = cv.getContext("2d")?.getImageData(0, 0, cv.width, cv.height).data ?? [];
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i] === 0xf0 && data[i + 1] === 0xa2 && data[i + 2] === 0x38) n += 1;
        }
        return n;
      }),
    )
    .toBeGreaterThan(500);
  await page.mouse.move(0, 0); // no hover look in the picture
  await page.screenshot({ path: join(shotDir(), "page-wide-live.png") });
});
