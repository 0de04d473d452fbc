// Sends a 1 MiB firmware image to the virtual device over its pseudo-terminal with the page's own
// sendFirmware and DeviceSession, and compares the time with the wire time of the "DATA" lines at
// 460800 baud (10 bits a byte: 46,080 bytes per second). Run by run.sh: node <bundle> <pty link>.
//
// The pty carries bytes instantly in the page-to-device direction (only the virtual device paces
// what it sends), so the link below paces its own writes like a UART at the same rate: a line
// reaches the device when its last byte would have arrived on a real cable. The unpaced figure is
// printed beside it to show what the software itself costs.
import { openSync, closeSync, createReadStream, writeSync } from "node:fs";
import { performance } from "node:perf_hooks";
import type { Link } from "../../page/src/links/link";
import { DeviceSession } from "../../page/src/session";
import { makeImage } from "../../page/src/firmware/testing";
import { sendFirmware } from "../../page/src/firmware/transfer";

const BAUD = 460800;
const BYTES_PER_S = BAUD / 10;
const IMAGE_SIZE = 1 << 20;

/** A serial link on the pty's slave side, optionally paced like a UART. */
class PtyLink implements Link {
  readonly kind = "usb";
  readonly label: string;
  onLine: (line: string) => void = () => {};
  onClose: (reason: string) => void = () => {};
  closing = false;
  /** Bytes of "DATA" lines written (with their "\n"). */
  dataBytes = 0;
  dataLines = 0;
  pace = true;
  /** How late the paced writes went out in total (ms): the harness's own cost, not the page's. */
  lateMs = 0;
  private readonly fd: number;
  private rest = "";
  private readonly stream;
  // The moment (performance.now(), ms) the simulated cable is free again.
  private lineFreeAt = 0;
  private queue: Promise<void> = Promise.resolve();

  constructor(path: string) {
    this.label = path;
    this.fd = openSync(path, "r+");
    this.stream = createReadStream("", { fd: this.fd, autoClose: false, highWaterMark: 65536 });
    this.stream.setEncoding("utf8");
    this.stream.on("data", (chunk: string | Buffer) => {
      const parts = (this.rest + String(chunk)).split("\n");
      this.rest = parts.pop() ?? "";
      for (const line of parts) this.onLine(line.endsWith("\r") ? line.slice(0, -1) : line);
    });
  }

  send(text: string): void {
    const bytes = Buffer.from(`${text}\n`, "utf8");
    if (/^#OTA \d+ DATA /.test(text)) {
      this.dataBytes += bytes.length;
      this.dataLines += 1;
    }
    if (!this.pace) {
      writeSync(this.fd, bytes);
      return;
    }
    const start = Math.max(performance.now(), this.lineFreeAt);
    this.lineFreeAt = start + (1000 * bytes.length) / BYTES_PER_S;
    const due = this.lineFreeAt;
    // Writes keep their order; each lands when its last byte would have crossed the cable.
    this.queue = this.queue.then(() => waitUntil(due)).then(() => {
      this.lateMs += performance.now() - due;
      writeSync(this.fd, bytes);
    });
  }

  async close(): Promise<void> {
    this.closing = true;
    this.stream.destroy();
    closeSync(this.fd);
  }
}

/** Sleeps with the timer, then spins the last stretch: timers alone are late by a few ms. */
async function waitUntil(t: number): Promise<void> {
  const coarse = t - performance.now() - 4;
  if (coarse > 0) await new Promise((r) => setTimeout(r, coarse));
  while (performance.now() < t) await new Promise((r) => setImmediate(r));
}

async function main(): Promise<void> {
  const path = process.argv[2];
  if (!path) throw new Error("usage: firmware_bench <pty link>");
  const link = new PtyLink(path);
  const session = new DeviceSession(link);
  const greeted = new Promise<void>((resolve) => session.on("info", () => resolve()));
  session.start();
  await greeted;

  const image = makeImage({ size: IMAGE_SIZE, version: "bench.1" });
  // Fill the body with varied bytes so Base64 and CRC-32 work on realistic data.
  for (let i = 4096; i < image.length; i++) image[i] = (i * 2654435761) >>> 24;
  image.set(makeImage({ size: 1024, version: "bench.1" }).subarray(0, 512));

  const results: Array<{
    name: string;
    seconds: number;
    bound: number;
    lines: number;
    bytes: number;
    late: number;
  }> = [];
  for (const pace of [true, false]) {
    link.pace = pace;
    link.dataBytes = 0;
    link.dataLines = 0;
    link.lateMs = 0;
    const t0 = performance.now();
    const version = await sendFirmware(session, image, () => {}, () => false);
    const seconds = (performance.now() - t0) / 1000;
    if (version !== "bench.1") throw new Error(`the device reported version "${version}"`);
    results.push({
      name: pace ? "paced like a 460800 baud UART" : "unpaced page-to-device (pty only)",
      seconds,
      bound: link.dataBytes / BYTES_PER_S,
      lines: link.dataLines,
      bytes: link.dataBytes,
      late: link.lateMs / 1000,
    });
  }
  await session.close();

  console.log(`firmware transfer: ${IMAGE_SIZE} byte image, sendFirmware + DeviceSession over the virtual device's pty`);
  for (const r of results) {
    console.log(
      `  ${r.name}: ${r.seconds.toFixed(2)} s; wire-time bound ${r.bound.toFixed(2)} s ` +
        `(${r.lines} DATA lines, ${r.bytes} bytes / 46080 B/s); ratio ${(r.seconds / r.bound).toFixed(3)}`,
    );
  }
  const paced = results[0]!;
  const perChunk = (1000 * (paced.seconds - paced.bound - paced.late)) / paced.lines;
  console.log(
    `  paced run: ${paced.late.toFixed(2)} s of it is the pacing harness writing late; ` +
      `the rest above the bound is ${perChunk.toFixed(2)} ms per chunk (answer turnaround, stop-and-wait)`,
  );
  console.log(
    `  ratio without the harness's lateness: ${((paced.seconds - paced.late) / paced.bound).toFixed(3)}`,
  );
  console.log(`  throughput of the image (paced): ${(IMAGE_SIZE / 1024 / paced.seconds).toFixed(1)} KiB/s`);
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(`bench/firmware: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  },
);
