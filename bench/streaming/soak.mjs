// The soak: the application over WiFi to the virtual device, spectrum at 60 frames/s and a device
// log line every second, for SOAK_MINUTES (default 60). It samples the PSS of each process of the
// application's tree every 10 s and prints, every minute, the drawn spectrum frames, each
// process's PSS and its floor: the lowest sample of the last five minutes. The web process's
// garbage-collected heap saws up and down by tens of MB while streaming, and its floor itself
// creeps up for most of an hour until a full collection gives the memory back (seen at minute 60
// of a run), so what a leak raises is the floor of the final quarter hour, not the peaks nor a
// floor taken in between. It fails when a process's lowest sample of the last 15 minutes lies more
// than 5 MB above its lowest of minutes 5 to 10 (the first five minutes warm up), when a process
// of the tree ends or a new one appears after minute five, or on any gap over 1 s between two
// drawn frames; it still runs to its end, so the whole curve is printed, and then lists the
// failures.
// Usage: node --experimental-websocket soak.mjs <repo root> <build dir> <temp dir>
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { closeAll, onClose, pss, startApp, startDevice, tree, waitFor } from "./lib.mjs";

const [, build, tmp] = process.argv.slice(2);
const minutes = Number(process.env.SOAK_MINUTES ?? 60);
const MINUTE_MS = 60_000;
const WARM_UP_MINUTES = 5;
const FLOOR_MINUTES = 5;
const FINAL_MINUTES = 15;
const SAMPLE_MS = 10_000;
const GROWTH_KB = 5 * 1024;
const GAP_MS = 1000;
// A loopback address of the soak alone: the device owns its port 81, which the page dials.
const HOST = "127.0.0.92";

/**
 * A second WiFi client that asks the device to switch WiFi on, which it already is, once a
 * second: the device answers it and logs "wifi on" to every link, so the application's log gets a
 * line a second and nothing else changes.
 */
function startLogger() {
  const ws = new WebSocket(`ws://${HOST}:81/`);
  const counts = { sent: 0, answered: 0 };
  let id = 0;
  let timer;
  ws.addEventListener("open", () => {
    timer = setInterval(() => {
      id = (id % 65000) + 1;
      ws.send(`#WIFI ${id} on`);
      counts.sent += 1;
    }, 1000);
  });
  ws.addEventListener("message", (e) => {
    if (typeof e.data === "string" && e.data.startsWith("#A ")) counts.answered += 1;
  });
  onClose(() => {
    clearInterval(timer);
    ws.close();
  });
  return counts;
}

const mb = (kb) => (kb / 1024).toFixed(1);
// The first failure of each kind (a gap, each process's growth, ...); the run goes on to its end so
// that the whole memory curve is printed.
const failures = new Map();
const fail = (kind, text) => {
  if (!failures.has(kind)) failures.set(kind, text);
};
try {
  const device = await startDevice(build, HOST, ["--spectrum-hz", "60"]);
  const app = await startApp(build, mkdtempSync(join(tmp, "app-")));
  await app.connectWifi(HOST);
  await app.click("o_spec");
  await waitFor("spectrum frames to be drawn", async () => (await app.frames()).n >= 30);
  const logger = startLogger();
  await app.frames(true);
  console.log(
    `soak: ${minutes} min, spectrum 60 frames/s, a log line a second; PSS per process sampled every ` +
      `${SAMPLE_MS / 1000} s, its floor the lowest of the last ${FLOOR_MINUTES} minutes`,
  );

  // pid -> {comm, samples: [{at (minutes), kb}]}
  const seen = new Map();
  const sample = (at) => {
    const procs = tree(app.pid).map((p) => ({ pid: p.pid, comm: p.comm, kb: pss(p.pid) }));
    for (const p of procs) {
      const entry = seen.get(p.pid) ?? { comm: p.comm, samples: [] };
      entry.samples.push({ at, kb: p.kb });
      seen.set(p.pid, entry);
    }
    return procs;
  };
  const floor = (pid, from, to) => {
    const kbs = (seen.get(pid)?.samples ?? []).filter((s) => s.at > from && s.at <= to).map((s) => s.kb);
    return kbs.length > 0 ? Math.min(...kbs) : null;
  };
  const BASE_AT = WARM_UP_MINUTES + FLOOR_MINUTES;
  let baseline = null;
  let startedWith = null;
  let lastFrames = (await app.frames()).n;
  for (let minute = 1; minute <= minutes; minute++) {
    let procs = [];
    for (let k = 1; k <= MINUTE_MS / SAMPLE_MS; k++) {
      await sleep(SAMPLE_MS);
      procs = sample(minute - 1 + (k * SAMPLE_MS) / MINUTE_MS);
    }
    if (device.child.exitCode !== null) throw new Error(`the virtual device ended:\n${device.output}`);
    const frames = await app.frames(true);
    const fps = (frames.n - lastFrames) / (MINUTE_MS / 1000);
    lastFrames = frames.n;
    const shown = (p) => {
      const low = floor(p.pid, minute - FLOOR_MINUTES, minute);
      const base = baseline?.get(p.pid);
      const rise = base === undefined || low === null ? "" : ` ${low >= base ? "+" : ""}${mb(low - base)}`;
      return `${p.comm}[${p.pid}] ${mb(p.kb)}` + (minute >= WARM_UP_MINUTES && low !== null ? ` (floor ${mb(low)}${rise})` : "");
    };
    console.log(
      `minute ${String(minute).padStart(3)}: ${fps.toFixed(1)} frames/s, longest gap ${frames.gap.toFixed(0)} ms, ` +
        `log lines asked ${logger.sent} answered ${logger.answered}; PSS MB ` +
        procs.map(shown).join(", "),
    );
    if (minute === 1 && !(await app.run("return document.getElementById('log').textContent.includes('wifi on');")))
      fail("log", "the device's log lines do not reach the page's log");
    if (frames.gap > GAP_MS) {
      fail("gap", `a gap of ${frames.gap.toFixed(0)} ms between drawn frames in minute ${minute}`);
    }
    if (minute === WARM_UP_MINUTES) startedWith = new Map(procs.map((p) => [p.pid, p]));
    if (startedWith !== null && minute > WARM_UP_MINUTES) {
      for (const p of procs) {
        if (!startedWith.has(p.pid)) fail(`new ${p.pid}`, `${p.comm}[${p.pid}] appeared after minute ${WARM_UP_MINUTES}`);
      }
      for (const base of startedWith.values()) {
        if (!procs.some((p) => p.pid === base.pid)) {
          fail(`ended ${base.pid}`, `${base.comm}[${base.pid}] ended in minute ${minute}`);
        }
      }
    }
    if (minute === BASE_AT) {
      baseline = new Map(procs.map((p) => [p.pid, floor(p.pid, WARM_UP_MINUTES, BASE_AT)]));
    }
  }
  if (baseline !== null) {
    const from = Math.max(BASE_AT, minutes - FINAL_MINUTES);
    for (const [pid, base] of baseline) {
      const low = floor(pid, from, minutes);
      const name = `${seen.get(pid)?.comm}[${pid}]`;
      if (base === null || low === null) continue;
      console.log(`soak: ${name} floor ${mb(base)} MB in minutes ${WARM_UP_MINUTES}-${BASE_AT}, ${mb(low)} MB in minutes ${from}-${minutes}`);
      if (low - base > GROWTH_KB) {
        fail(`growth ${pid}`, `${name}'s floor rose from ${mb(base)} to ${mb(low)} MB (more than 5 MB) by the end`);
      }
    }
  }
  if (minutes <= WARM_UP_MINUTES + FLOOR_MINUTES) {
    console.log(
      `soak: ${minutes} min leave no time after the ${WARM_UP_MINUTES}-minute warm-up and the ` +
        `${FLOOR_MINUTES}-minute first floor to check growth`,
    );
  }
} catch (e) {
  fail("run", e instanceof Error ? e.message : String(e));
} finally {
  await closeAll();
}
if (failures.size > 0) {
  for (const text of failures.values()) console.log(`soak: FAILED: ${text}`);
  process.exit(1);
}
console.log("soak: passed");
