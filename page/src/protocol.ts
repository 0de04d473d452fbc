// The payload formats of the device's lines: hex frames, JSON records and "#A" answers. Pure
// functions; the session decides what to do with what they return.

// Nibble values by character code; anything that is not a hex digit counts as 0.
const NIBBLE = new Uint8Array(128);
for (let d = 0; d < 10; d++) NIBBLE[48 + d] = d;
for (let d = 0; d < 6; d++) {
  NIBBLE[65 + d] = 10 + d;
  NIBBLE[97 + d] = 10 + d;
}

const nibble = (code: number): number => (code < 128 ? (NIBBLE[code] as number) : 0);

/** Decodes the hex digits of `text` from `from` on: two per byte, either case; an odd trailing
 * character is ignored and a pair that is not hex yields a byte anyway, so decoding never fails. */
export function decodeHex(text: string, from: number): Uint8Array {
  const count = (text.length - from) >> 1;
  const bytes = new Uint8Array(count > 0 ? count : 0);
  for (let i = 0, j = from; i < count; i++, j += 2) {
    bytes[i] = (nibble(text.charCodeAt(j)) << 4) | nibble(text.charCodeAt(j + 1));
  }
  return bytes;
}

/** Hex text to bytes (unsigned), first byte first. */
export function hexToBytes(hex: string): Uint8Array {
  return decodeHex(hex, 0);
}

/** A JSON object record; anything else (arrays, numbers, null) counts as malformed. */
export function parseRecord(payload: string): Record<string, unknown> {
  const value: unknown = JSON.parse(payload);
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error("not a JSON object");
  }
  return value as Record<string, unknown>;
}

/** Copies the patch's own fields into `record`, defined rather than assigned, so that a
 * "__proto__" key stays data. Returns the names of the fields copied. */
export function applyPatch(record: object, patch: Record<string, unknown>): Set<string> {
  const fields = Object.keys(patch);
  for (const field of fields) {
    Object.defineProperty(record, field, {
      value: patch[field],
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }
  return new Set(fields);
}

export interface Answer {
  id: number;
  ok: boolean;
  text: string;
}

// "<id> <ok|err>[ ]<text>": the id, at least one blank, the outcome, optional blanks, the rest.
const ANSWER = /^(\d+)\s+(ok|err)\s*([\s\S]*)$/;

/** The payload of an "#A" line, or null when it has any other form. */
export function parseAnswer(payload: string): Answer | null {
  const match = ANSWER.exec(payload);
  if (!match) return null;
  return { id: Number(match[1]), ok: match[2] === "ok", text: match[3] ?? "" };
}
