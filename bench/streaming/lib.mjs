// What the streaming benchmark and the soak share: the virtual device, the application driven by
// WebKitWebDriver, Chromium driven by playwright-core, a frame counter hooked into the canvas API,
// and CPU and PSS of a whole process tree read from /proc. Every process started here is stopped
// by `closeAll`, which the callers run in `finally` and on SIGINT/SIGTERM.
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import { createRequire } from "node:module";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const WIDTH = 1280;
export const HEIGHT = 880;
const CLK_TCK = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

const closers = [];
/** Registers a clean-up step; they run newest first. */
export function onClose(fn) {
  closers.push(fn);
}
export async function closeAll() {
  while (closers.length > 0) {
    const fn = closers.pop();
    try {
      await fn();
    } catch (e) {
      console.error(`clean-up: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
}
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    void closeAll().finally(() => process.exit(130));
  });
}

/** Polls `fn` until it returns a truthy value; throws `what` after `ms`. */
export async function waitFor(what, fn, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Stops a child: SIGTERM, then SIGKILL after 5 s. */
async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = once(child, "exit");
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await gone;
  clearTimeout(timer);
}

// ---------------------------------------------------------------- virtual device

/** Starts velmora-sim on `bind` (WebSocket port 81, which the page dials) and waits for "ready". */
export async function startDevice(build, bind, extra = []) {
  const child = spawn(
    join(build, "velmora-sim"),
    ["--bind", bind, "--ws-port", "81", "--http-port", "0", "--page", join(build, "page/index.html"), ...extra],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const device = { child, output: "" };
  const seen = (chunk) => {
    device.output = (device.output + chunk.toString()).slice(-20_000);
  };
  child.stdout.on("data", seen);
  child.stderr.on("data", seen);
  onClose(() => stop(child));
  await waitFor("velmora-sim to be ready", () => {
    if (child.exitCode !== null) throw new Error(`velmora-sim ended at start:\n${device.output}`);
    return device.output.includes("velmora-sim: ready");
  });
  device.stop = () => stop(child);
  return device;
}

// ---------------------------------------------------------------- frame counter

/**
 * Counts the drawing passes on every canvas in the document: the first 2D call on a canvas in a
 * task starts a pass, a microtask ends it. It needs no page internals and no requestAnimationFrame
 * of its own, so it counts what the page really draws. The most drawn canvas is the spectrum;
 * `__benchFrames()` reports its passes and the longest gap between two of them since the last
 * call with `reset`.
 */
export const FRAME_COUNTER = `(() => {
  if (window.__benchFrames) return;
  const seen = new Map();
  const pending = new Set();
  const P = CanvasRenderingContext2D.prototype;
  for (const name of ["clearRect", "fillRect", "strokeRect", "fill", "stroke", "drawImage",
                      "putImageData", "fillText", "strokeText"]) {
    const original = P[name];
    if (typeof original !== "function") continue;
    P[name] = function (...args) {
      const cv = this.canvas;
      if (cv && cv.isConnected && !pending.has(cv)) {
        if (pending.size === 0) queueMicrotask(() => pending.clear());
        pending.add(cv);
        const now = performance.now();
        const c = seen.get(cv) ?? { n: 0, last: now, gap: 0 };
        c.gap = Math.max(c.gap, now - c.last);
        c.last = now;
        c.n += 1;
        seen.set(cv, c);
      }
      return original.apply(this, args);
    };
  }
  window.__benchFrames = (reset) => {
    let top = { n: 0, last: performance.now(), gap: 0 };
    for (const c of seen.values()) if (c.n > top.n) top = c;
    const now = performance.now();
    const out = { n: top.n, gap: Math.max(top.gap, now - top.last) };
    // The open gap stays measured from the last pass, so one that spans a reset is not cut.
    if (reset) for (const c of seen.values()) c.gap = 0;
    return out;
  };
})();`;

/**
 * Starts a requestAnimationFrame loop that stops itself after two seconds: how many display frames
 * the engine offers the page, which caps what any page can draw. Read back with RAF_RESULT.
 */
export const RAF_LOOP = `(() => {
  const r = (window.__benchRaf = { n: 0 });
  const t0 = performance.now();
  const step = () => {
    if (performance.now() - t0 >= 2000) return;
    r.n += 1;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
})();`;
export const RAF_RESULT = "window.__benchRaf.n / 2";

/** Display frames per second offered to the page, through `evaluate(expression)`. */
export async function rafRate(evaluate) {
  await evaluate(RAF_LOOP);
  await sleep(2300);
  return Number(await evaluate(RAF_RESULT));
}

// ---------------------------------------------------------------- /proc

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const f = text.slice(close + 2).split(" ");
    // Fields after the name, from 3 (state): ppid is 4, utime 14, stime 15, cutime 16, cstime 17.
    const ticks = Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    return { pid, comm: label(pid, comm), ppid: Number(f[1]), ticks };
  } catch {
    return null;
  }
}

// Chromium's processes all share one name: tell them apart by their --type.
function label(pid, comm) {
  if (!/chrom/i.test(comm)) return comm;
  try {
    const type = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " "));
    return type ? `${comm}-${type[1]}` : comm;
  } catch {
    return comm;
  }
}

function allProcesses() {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(Number(name));
    if (s) out.push(s);
  }
  return out;
}

/** The process `root` and all its descendants. */
export function tree(root) {
  const all = allProcesses();
  const kids = new Map();
  for (const p of all) {
    if (!kids.has(p.ppid)) kids.set(p.ppid, []);
    kids.get(p.ppid).push(p);
  }
  const out = [];
  const first = all.find((p) => p.pid === root);
  const queue = first ? [first] : [];
  while (queue.length > 0) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(kids.get(p.pid) ?? []));
  }
  return out;
}

/** Proportional set size of one process in kB, 0 when it is gone. */
export function pss(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** CPU ticks (own and reaped children's) per process of the tree. */
function ticks(root) {
  return new Map(tree(root).map((p) => [p.pid, p.ticks]));
}

/**
 * Measures the tree of `root` over `seconds`: CPU as a percentage of one core, PSS summed at the
 * end (MB), and the spectrum passes per second counted by `frames()`.
 */
export async function measure(root, seconds, frames) {
  const f0 = await frames();
  const c0 = ticks(root);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const c1 = ticks(root);
  const f1 = await frames();
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const procs = tree(root);
  let used = 0;
  const parts = [];
  for (const p of procs) {
    const t = (c1.get(p.pid) ?? p.ticks) - (c0.get(p.pid) ?? 0);
    const kb = pss(p.pid);
    used += t;
    parts.push({ comm: p.comm, cpu: (t / CLK_TCK / wall) * 100, pssMb: kb / 1024 });
  }
  // Processes that ended inside the window still count (their reaped time is in the parent's).
  for (const [pid, t] of c1) if (!procs.some((p) => p.pid === pid)) used += t - (c0.get(pid) ?? 0);
  return {
    cpu: (used / CLK_TCK / wall) * 100,
    pssMb: parts.reduce((sum, p) => sum + p.pssMb, 0),
    fps: (f1.n - f0.n) / wall,
    parts,
  };
}

// ---------------------------------------------------------------- the application

/** A TCP port on 127.0.0.1 that is free at the time of the call. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The application (automation build) in a WebKitWebDriver session, window at 1280 x 880. */
export async function startApp(build, dataDir) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "ignore"],
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dataDir, "data"),
      XDG_CACHE_HOME: join(dataDir, "cache"),
      XDG_CONFIG_HOME: join(dataDir, "config"),
    },
  });
  onClose(() => stop(driver));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${res.status} ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  await waitFor("WebKitWebDriver to answer", () => request("GET", "/status").then(() => true, () => false));
  const binary = join(build, "velmora-automation");
  const created = await request("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const sid = created.sessionId;
  onClose(() => request("DELETE", `/session/${sid}`).catch(() => undefined));
  const run = (script, args = []) => request("POST", `/session/${sid}/execute/sync`, { script, args });
  await waitFor("the application's page to load", () =>
    run("return location.protocol === 'velmora:' && document.readyState === 'complete';"),
  );
  await request("POST", `/session/${sid}/window/rect`, { width: WIDTH, height: HEIGHT });
  const pid = await waitFor("the application's process", () =>
    tree(driver.pid).find((p) => p.comm.startsWith("velmora-automat"))?.pid,
  );
  await run(`${FRAME_COUNTER} return null;`);
  return {
    pid,
    run,
    frames: (reset = false) => run("return window.__benchFrames(arguments[0]);", [reset]),
    evaluate: (expression) => run(`return ${expression};`),
    click: (id) => run("document.getElementById(arguments[0]).click(); return null;", [id]),
    /** Connects over WiFi through the connect dialog, as a user does. */
    async connectWifi(host) {
      await waitFor("the connect dialog", () => run("return !document.getElementById('connect').hidden;"));
      await run("document.getElementById('c_host').value = arguments[0]; return null;", [host]);
      await this.click("c_ws");
      await waitFor("the WiFi connection", () => run("return document.getElementById('dot').className === 'dot on';"));
    },
    close: async () => {
      await request("DELETE", `/session/${sid}`).catch(() => undefined);
      await stop(driver);
    },
  };
}

// ---------------------------------------------------------------- Chromium

/** Debian's Chromium (headed, on the Xvfb display) with the built page connecting to `host`. */
export async function startChromium(root, build, host, dataDir) {
  const require = createRequire(join(root, "page", "package.json"));
  const { chromium } = require("playwright-core");
  const context = await chromium.launchPersistentContext(dataDir, {
    executablePath: "/usr/bin/chromium",
    headless: false,
    viewport: null,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--window-size=${WIDTH},${HEIGHT}`,
      "--window-position=0,0",
    ],
  });
  onClose(() => context.close());
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(FRAME_COUNTER);
  const url = new URL(`file://${join(build, "page/index.html")}`);
  url.searchParams.set("ws", host);
  await page.goto(url.href);
  await page.waitForFunction(() => document.getElementById("dot")?.className === "dot on", null, { timeout: 30_000 });
  const pid = browserPid();
  return {
    pid,
    frames: (reset = false) => page.evaluate((r) => window.__benchFrames(r), reset),
    evaluate: (expression) => page.evaluate(expression),
    click: (id) => page.evaluate((i) => document.getElementById(i).click(), id),
    close: () => context.close(),
  };
}

// A persistent context has no Browser object: find the browser process as our child.
function browserPid() {
  const me = tree(process.pid).filter((p) => p.ppid === process.pid && p.comm === "chromium");
  if (me.length === 0) throw new Error("Chromium's browser process not found");
  return me[0].pid;
}
