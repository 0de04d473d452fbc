// Sends a firmware image to the device over its line protocol as "OTA" requests: "BEGIN", then
// one "DATA" chunk at a time (stop-and-wait, the device steers the offset), then "END".
import { errorText } from "../errors";
import { crc32Hex, md5Hex, toBase64 } from "./digests";

/** What the transfer needs of a session: numbered requests with a timeout in ms. */
export interface OtaRequester {
  request(keyword: string, argument?: string, timeoutMs?: number): Promise<string>;
}

/** The failure of an update; `message` is "cancelled" or the failed request's error text. */
export class OtaError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OtaError";
  }
}

export const BEGIN_TIMEOUT_MS = 5000;
export const DATA_TIMEOUT_MS = 3000;
export const END_TIMEOUT_MS = 10000;
export const STEP_TIMEOUT_MS = 3000;
/** Repetitions of one chunk after "crc" or "no answer" before the update is given up. */
export const MAX_REPEATS = 5;
const DEFAULT_CHUNK = 2048;
const MIN_CHUNK = 256;
const MAX_CHUNK = 2048;


/** Leading decimal number of the text's first word, or undefined. */
function leadingNumber(text: string): number | undefined {
  const digits = /^\d+/.exec(text.split(" ", 1)[0] ?? "");
  return digits ? Number(digits[0]) : undefined;
}

/** The chunk size from the "BEGIN" answer: 2048 when absent or 0, else limited to 256..2048. */
export function chunkSizeFrom(answer: string): number {
  const n = leadingNumber(answer);
  if (n === undefined || n === 0) return DEFAULT_CHUNK;
  return Math.min(MAX_CHUNK, Math.max(MIN_CHUNK, n));
}

/** Asks the device to drop the update; its answer, whatever it is, changes nothing. */
async function abort(device: OtaRequester): Promise<void> {
  try {
    await device.request("OTA", "ABORT", STEP_TIMEOUT_MS);
  } catch {
    // Nothing to report: the update has already failed.
  }
}

/**
 * Writes `image` (already accepted by checkFirmwareImage) to the device. Resolves with the
 * version the device reports for the written firmware (may be ""); rejects with an OtaError.
 * `onProgress(done, total)` gets the bytes the device has confirmed; `isCancelled` is looked at
 * before each chunk; `onRetry` hears of every resynchronisation and repeated chunk.
 */
export async function sendFirmware(
  device: OtaRequester,
  image: Uint8Array,
  onProgress: (done: number, total: number) => void,
  isCancelled: () => boolean,
  onRetry: (text: string) => void = () => {},
): Promise<string> {
  const size = image.length;
  let beginAnswer: string;
  try {
    beginAnswer = await device.request("OTA", `BEGIN ${size} ${md5Hex(image)}`, BEGIN_TIMEOUT_MS);
  } catch (e) {
    throw new OtaError(errorText(e));
  }
  const chunkSize = chunkSizeFrom(beginAnswer);

  let offset = 0;
  let attempts = 0;
  onProgress(0, size);
  while (offset < size) {
    if (isCancelled()) {
      await abort(device);
      throw new OtaError("cancelled");
    }
    const chunk = image.subarray(offset, offset + chunkSize);
    const argument = `DATA ${offset} ${crc32Hex(chunk)} ${toBase64(chunk)}`;
    let answer: string;
    try {
      answer = await device.request("OTA", argument, DATA_TIMEOUT_MS);
    } catch (e) {
      const w = errorText(e);
      const resync = /^offset (\d+)/.exec(w);
      if (resync) {
        const next = Number(resync[1]);
        onRetry(`offset ${offset} -> ${next}`);
        offset = next;
        continue;
      }
      if ((w === "crc" || w === "no answer") && attempts + 1 <= MAX_REPEATS) {
        attempts += 1;
        onRetry(`${w} at ${offset}, try ${attempts}`);
        continue;
      }
      // A lost link takes no more requests.
      if (w !== "disconnected") await abort(device);
      throw new OtaError(w);
    }
    const next = leadingNumber(answer);
    // Without an offset in the answer there is nothing to steer by: the device's own
    // verification at "END" decides.
    if (next === undefined) break;
    offset = next;
    attempts = 0;
    onProgress(offset, size);
  }

  try {
    return (await device.request("OTA", "END", END_TIMEOUT_MS)).trim();
  } catch (e) {
    throw new OtaError(errorText(e));
  }
}
