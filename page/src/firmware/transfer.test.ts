import { describe, expect, it } from "vitest";
import { crc32Hex, md5Hex } from "./digests";
import { OtaError, type OtaRequester, sendFirmware } from "./transfer";

interface Call {
  step: string;
  args: string[];
  timeout: number | undefined;
}

/** A reply the script gives instead of the receiver's own: an answer text or an error text. */
type Reply = { ok: string } | { err: string };

/**
 * A device that receives the image like the real one (expected offset, CRC-32, Base64) and whose
 * answers a test can replace per call through `script(call, index of that step)`.
 */
class ScriptedDevice implements OtaRequester {
  calls: Call[] = [];
  received = new Uint8Array(0);
  expected = 0;
  chunkAnswer = "2048";
  endAnswer = " 7g.6 \r";
  script: (call: Call, n: number) => Reply | undefined = () => undefined;
  /** Runs while a request is in flight, before its answer is given. */
  during: (call: Call) => void = () => {};

  async request(keyword: string, argument = "", timeoutMs?: number): Promise<string> {
    expect(keyword).toBe("OTA");
    const [step = "", ...args] = argument.split(" ");
    const call = { step, args, timeout: timeoutMs };
    this.calls.push(call);
    const n = this.calls.filter((c) => c.step === step).length - 1;
    await Promise.resolve();
    this.during(call);
    const reply = this.script(call, n) ?? this.receive(call);
    if ("err" in reply) throw new Error(reply.err);
    return reply.ok;
  }

  private receive({ step, args }: Call): Reply {
    if (step === "BEGIN") {
      this.received = new Uint8Array(Number(args[0]));
      return { ok: this.chunkAnswer };
    }
    if (step === "DATA") {
      const [offset, crc, b64] = args;
      if (Number(offset) !== this.expected) return { err: `offset ${this.expected}` };
      const chunk = Uint8Array.from(Buffer.from(b64 ?? "", "base64"));
      if (crc !== crc32Hex(chunk)) return { err: "crc" };
      this.received.set(chunk, this.expected);
      this.expected += chunk.length;
      return { ok: `${this.expected}` };
    }
    if (step === "END") return { ok: this.endAnswer };
    return { ok: "" };
  }

  steps = (): string[] => this.calls.map((c) => (c.step === "DATA" ? `DATA ${c.args[0]}` : c.step));
  dataSizes = (): number[] =>
    this.calls.filter((c) => c.step === "DATA").map((c) => Buffer.from(c.args[2] ?? "", "base64").length);
}

const image = (n: number): Uint8Array => Uint8Array.from({ length: n }, (_, i) => (i * 131 + 7) & 0xff);

async function run(device: ScriptedDevice, img: Uint8Array, cancelled: () => boolean = () => false) {
  const progress: Array<[number, number]> = [];
  const retries: string[] = [];
  const outcome = await sendFirmware(
    device,
    img,
    (done, total) => progress.push([done, total]),
    cancelled,
    (t) => retries.push(t),
  ).then(
    (version) => ({ version, error: undefined }),
    (error: unknown) => ({ version: undefined, error }),
  );
  return { ...outcome, progress, retries };
}

describe("sendFirmware", () => {
  it.each([
    { answer: "1024", chunk: 1024 },
    { answer: "1024 bytes please", chunk: 1024 },
    { answer: "100", chunk: 256 },
    { answer: "4096", chunk: 2048 },
    { answer: "", chunk: 2048 },
    { answer: "many", chunk: 2048 },
    { answer: "0", chunk: 2048 },
  ])("BEGIN answer $answer gives chunks of $chunk bytes, the last one shorter", async ({ answer, chunk }) => {
    const device = new ScriptedDevice();
    device.chunkAnswer = answer;
    const img = image(5000);
    const { version, error, progress } = await run(device, img);
    expect(error).toBeUndefined();
    expect(version).toBe("7g.6");
    expect(device.received).toEqual(img);
    const sizes = device.dataSizes();
    expect(sizes.slice(0, -1).every((s) => s === chunk)).toBe(true);
    expect(sizes.at(-1)).toBe(5000 - chunk * (sizes.length - 1));
    expect(progress[0]).toEqual([0, 5000]);
    expect(progress.at(-1)).toEqual([5000, 5000]);
    expect(progress).toHaveLength(sizes.length + 1);
  });

  it("announces size and MD5, and uses each step's timeout", async () => {
    const device = new ScriptedDevice();
    const img = image(3000);
    await run(device, img);
    expect(device.calls[0]).toEqual({ step: "BEGIN", args: ["3000", md5Hex(img)], timeout: 5000 });
    expect(device.calls.filter((c) => c.step === "DATA").every((c) => c.timeout === 3000)).toBe(true);
    expect(device.calls.at(-1)).toEqual({ step: "END", args: [], timeout: 10000 });
    expect(device.steps()).toEqual(["BEGIN", "DATA 0", "DATA 2048", "END"]);
  });

  it("restarts from the offset the device names, without counting an attempt", async () => {
    const device = new ScriptedDevice();
    let lost = false;
    device.script = (call) => {
      if (call.step === "DATA" && call.args[0] === "8192" && !lost) {
        lost = true;
        device.expected = 0; // the device lost what it had
        return { err: "offset 0" };
      }
      return undefined;
    };
    const img = image(12000);
    const { error, retries, progress } = await run(device, img);
    expect(error).toBeUndefined();
    expect(retries).toEqual(["offset 8192 -> 0"]);
    expect(device.steps().slice(1, 7)).toEqual(["DATA 0", "DATA 2048", "DATA 4096", "DATA 6144", "DATA 8192", "DATA 0"]);
    expect(progress).toContainEqual([2048, 12000]);
    expect(device.received).toEqual(img);
  });

  it.each(["crc", "no answer"])("repeats a chunk after %s five times, then gives up with ABORT", async (w) => {
    // Five failures in a row at 2048: the sixth attempt is accepted.
    const five = new ScriptedDevice();
    five.script = (call, n) => (call.step === "DATA" && n >= 1 && n <= 5 ? { err: w } : undefined);
    const ok = await run(five, image(5000));
    expect(ok.error).toBeUndefined();
    expect(ok.retries).toEqual([1, 2, 3, 4, 5].map((k) => `${w} at 2048, try ${k}`));
    expect(five.received).toEqual(image(5000));

    // Six in a row: "ABORT" and the failure names the error.
    const six = new ScriptedDevice();
    six.script = (call, n) => (call.step === "DATA" && n >= 1 ? { err: w } : undefined);
    const bad = await run(six, image(5000));
    expect(bad.error).toBeInstanceOf(OtaError);
    expect((bad.error as OtaError).message).toBe(w);
    expect(six.steps()).toEqual(["BEGIN", "DATA 0", ...Array<string>(6).fill("DATA 2048"), "ABORT"]);
    expect(six.calls.at(-1)?.timeout).toBe(3000);
  });

  it("counts crc and no answer together and starts afresh after an accepted chunk", async () => {
    const device = new ScriptedDevice();
    const errs = ["crc", "no answer", "crc", "no answer", "crc", "", "crc", "crc", "crc", "crc", "crc"];
    device.script = (call, n) => (call.step === "DATA" && errs[n] ? { err: errs[n] } : undefined);
    const { error, retries } = await run(device, image(8000));
    expect(error).toBeUndefined();
    expect(retries.at(4)).toBe("crc at 0, try 5");
    expect(retries.at(-1)).toBe("crc at 2048, try 5");
  });

  it.each([
    { name: "disconnected", fail: "DATA", err: "disconnected", after: [] },
    { name: "another device error", fail: "DATA", err: "state", after: ["ABORT"] },
    { name: "BEGIN refused", fail: "BEGIN", err: "busy learn", after: [] },
    { name: "END refused", fail: "END", err: "verify md5", after: [] },
  ])("$name: fails with the text, then sends $after", async ({ fail, err, after }) => {
    const device = new ScriptedDevice();
    device.script = (call, n) => (call.step === fail && (fail !== "DATA" || n === 1) ? { err } : undefined);
    const { error } = await run(device, image(5000));
    expect(error).toEqual(new OtaError(err));
    const failed = device.calls.findIndex((c, i) => c.step === fail && (fail !== "DATA" || i === 2));
    expect(device.steps().slice(failed + 1)).toEqual(after);
  });

  it("goes straight to END when the device names an offset at or past the end", async () => {
    for (const named of ["5000", "9999 done"]) {
      const device = new ScriptedDevice();
      device.script = (call) => (call.step === "DATA" ? { ok: named } : undefined);
      const { error, progress } = await run(device, image(5000));
      expect(error).toBeUndefined();
      expect(device.steps()).toEqual(["BEGIN", "DATA 0", "END"]);
      expect(progress.at(-1)).toEqual([Number.parseInt(named), 5000]);
    }
  });

  it("lets a chunk in flight complete on cancellation, then sends ABORT", async () => {
    const device = new ScriptedDevice();
    let cancelled = false;
    device.during = (call) => {
      if (call.step === "DATA" && call.args[0] === "2048") cancelled = true;
    };
    // The device's answer to ABORT does not matter.
    device.script = (call) => (call.step === "ABORT" ? { err: "no answer" } : undefined);
    const { error, progress } = await run(device, image(8000), () => cancelled);
    expect(error).toEqual(new OtaError("cancelled"));
    expect(device.steps()).toEqual(["BEGIN", "DATA 0", "DATA 2048", "ABORT"]);
    expect(progress.at(-1)).toEqual([4096, 8000]);
  });

  it("keeps the version empty when END names none", async () => {
    const device = new ScriptedDevice();
    device.endAnswer = "";
    expect((await run(device, image(1024))).version).toBe("");
  });
});
