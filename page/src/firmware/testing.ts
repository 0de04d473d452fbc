// Builds firmware images for tests: a valid ESP32 application image header, the application
// description's magic word and this product's version marker, padded with 0xFF.

export interface ImageParts {
  size: number;
  version?: string;
  /** Where the marker goes; default 256. */
  markerAt?: number;
  chip?: number;
  magic?: number;
  appWord?: number;
  /** Bytes written after the version text in place of its NUL. */
  terminator?: number[];
}

export const MARKER_TEXT = "VLFW1:ZELVAN-Velmora:";

export function makeImage(parts: ImageParts): Uint8Array {
  const bytes = new Uint8Array(parts.size).fill(0xff);
  const view = new DataView(bytes.buffer);
  const put = (at: number, data: ArrayLike<number>): void => {
    for (let i = 0; i < data.length && at + i < bytes.length; i++) bytes[at + i] = data[i]!;
  };
  if (bytes.length >= 36) {
    bytes[0] = parts.magic ?? 0xe9;
    bytes[1] = 1; // segment count
    view.setUint16(12, parts.chip ?? 0, true);
    view.setUint32(24, 0x3f400020, true); // first segment: load address
    view.setUint32(28, Math.max(0, Math.min(parts.size, 4096) - 32), true); // and length
    view.setUint32(32, parts.appWord ?? 0xabcd5432, true);
  }
  if (parts.version !== undefined) {
    const text = MARKER_TEXT + parts.version;
    put(
      parts.markerAt ?? 256,
      [...Array.from(text, (c) => c.charCodeAt(0)), ...(parts.terminator ?? [0])],
    );
  }
  return bytes;
}

/** Writes ASCII text into `bytes` at `at`. */
export function putText(bytes: Uint8Array, at: number, text: string): void {
  for (let i = 0; i < text.length; i++) bytes[at + i] = text.charCodeAt(i);
}
