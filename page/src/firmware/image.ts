// Local test of a firmware file before anything reaches the device: the ESP32 application image
// header and this product's version marker. Pure functions of the bytes.

/** Largest image the device's update partition takes (1.25 MiB). */
export const MAX_IMAGE_SIZE = 1310720;
/** Smallest file that can hold the header fields we read. */
export const MIN_IMAGE_SIZE = 1024;

export type FirmwareProblem = "size" | "magic" | "chip" | "app" | "marker";

export interface FirmwareCheck {
  ok: boolean;
  /** The first failed test; absent when ok. */
  problem?: FirmwareProblem;
  /** Version text after the marker; empty when not ok. */
  version: string;
  /** Image length in bytes. */
  size: number;
}

const IMAGE_MAGIC = 0xe9;
const CHIP_ESP32 = 0;
/** Magic word of the application description, at the start of the first segment's data. */
const APP_DESC_MAGIC = 0xabcd5432;
const MARKER = Array.from("VLFW1:ZELVAN-Velmora:", (c) => c.charCodeAt(0));
const MAX_VERSION = 15;

const printable = (b: number): boolean => b >= 0x20 && b <= 0x7e;

/** The version text of the first valid marker occurrence, or "" when there is none. */
export function findFirmwareVersion(bytes: Uint8Array): string {
  const n = bytes.length;
  // At least one byte must follow the marker inside the image.
  for (let p = 0; p + MARKER.length < n; p++) {
    let match = true;
    for (let k = 0; k < MARKER.length; k++) {
      if (bytes[p + k] !== MARKER[k]) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    let i = p + MARKER.length;
    let version = "";
    while (i < n && printable(bytes[i]!) && version.length < MAX_VERSION) {
      version += String.fromCharCode(bytes[i]!);
      i++;
    }
    if (version !== "" && i < n && bytes[i] === 0) return version;
  }
  return "";
}

const fail = (problem: FirmwareProblem, size: number): FirmwareCheck => ({
  ok: false,
  problem,
  version: "",
  size,
});

/** Tests the image in a fixed order; the first failing test names the problem. */
export function checkFirmwareImage(bytes: Uint8Array): FirmwareCheck {
  const size = bytes.length;
  if (size < MIN_IMAGE_SIZE || size > MAX_IMAGE_SIZE) return fail("size", size);
  if (bytes[0] !== IMAGE_MAGIC) return fail("magic", size);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint16(12, true) !== CHIP_ESP32) return fail("chip", size);
  if (view.getUint32(32, true) !== APP_DESC_MAGIC) return fail("app", size);
  const version = findFirmwareVersion(bytes);
  if (version === "") return fail("marker", size);
  return { ok: true, version, size };
}
