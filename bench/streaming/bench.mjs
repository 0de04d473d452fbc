// The application and Chromium side by side on one virtual device over WiFi: CPU of each whole
// process tree, PSS summed over it and the spectrum frames each really drew per second, with the
// spectrum off, at 20 and at 60 frames/s. Runs on the caller's X display (Xvfb).
// Usage: node bench.mjs <repo root> <build dir> <temp dir>; BENCH_SECONDS (default 20) per row,
// BENCH_SETTLE (default 3) seconds before each row.
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { closeAll, measure, rafRate, startApp, startChromium, startDevice, waitFor } from "./lib.mjs";

const [root, build, tmp] = process.argv.slice(2);
const seconds = Number(process.env.BENCH_SECONDS ?? 20);
const settle = Number(process.env.BENCH_SETTLE ?? 3);
// A loopback address of this bench alone: the device owns its port 81, which the page dials.
const HOST = "127.0.0.91";

const ROWS = [
  ["off", "connected, spectrum off"],
  [20, "spectrum 20 frames/s"],
  [60, "spectrum 60 frames/s"],
];

/** Turns the spectrum on from the page's own toggle and waits until frames are being drawn. */
async function spectrumOn(client) {
  await client.click("o_spec");
  await waitFor("spectrum frames to be drawn", async () => {
    const a = (await client.frames()).n;
    await sleep(500);
    return (await client.frames()).n - a >= 5;
  });
}

/** Rows for one client: spectrum off and 20 frames/s on one device, 60 frames/s on a second. */
async function rowsFor(name, launch) {
  const rows = {};
  for (const hz of [20, 60]) {
    const device = await startDevice(build, HOST, ["--spectrum-hz", String(hz)]);
    const client = await launch();
    try {
      if (hz === 20) {
        await sleep(settle * 1000);
        rows.off = await measure(client.pid, seconds, () => client.frames());
        rows.raf = await rafRate((e) => client.evaluate(e));
      }
      await spectrumOn(client);
      await sleep(settle * 1000);
      rows[hz] = await measure(client.pid, seconds, () => client.frames());
    } finally {
      await client.close();
      await device.stop();
    }
    console.error(`bench/streaming: ${name} at ${hz} frames/s measured`);
  }
  return rows;
}

try {
  const app = await rowsFor("application", async () => {
    const client = await startApp(build, mkdtempSync(join(tmp, "app-")));
    await client.connectWifi(HOST);
    return client;
  });
  const chromium = await rowsFor("Chromium", () =>
    startChromium(root, build, HOST, mkdtempSync(join(tmp, "chromium-"))),
  );

  const f = (x, w, d = 1) => x.toFixed(d).padStart(w);
  const ratio = (a, b) => (b > 0 ? f(a / b, 6, 2) : "     -");
  console.log(`Streaming over WiFi to the virtual device, Xvfb ${1280} x ${880}, no GPU, ${seconds} s per row.`);
  console.log(
    "CPU: % of one core, whole process tree; PSS: MB summed over the tree; " +
      "fps: spectrum frames drawn per second.",
  );
  console.log("");
  console.log("                          application             Chromium                ratio app / Chromium");
  console.log("                          CPU %  PSS MB   fps     CPU %  PSS MB   fps     CPU    PSS    fps");
  for (const [key, label] of ROWS) {
    const a = app[key];
    const c = chromium[key];
    console.log(
      `${label.padEnd(24)}${f(a.cpu, 7)}${f(a.pssMb, 8)}${f(a.fps, 6)}   ` +
        `${f(c.cpu, 7)}${f(c.pssMb, 8)}${f(c.fps, 6)}   ` +
        `${ratio(a.cpu, c.cpu)} ${ratio(a.pssMb, c.pssMb)} ${ratio(a.fps, c.fps)}`,
    );
  }
  console.log("");
  console.log(
    `Display frames offered to the page (requestAnimationFrame callbacks per second, spectrum off): ` +
      `application ${app.raf.toFixed(1)}, Chromium ${chromium.raf.toFixed(1)}; no page draws more often than that.`,
  );
  console.log("Each process (CPU %, PSS MB):");
  const each = (r) => r.parts.map((p) => `${p.comm} ${p.cpu.toFixed(1)} ${p.pssMb.toFixed(0)}`).join(", ");
  for (const [key, label] of ROWS) {
    console.log(`  application, ${label}: ${each(app[key])}`);
    console.log(`  Chromium, ${label}: ${each(chromium[key])}`);
  }
} finally {
  await closeAll();
}
