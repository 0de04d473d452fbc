import { createHash } from "node:crypto";
import { crc32 as zlibCrc32 } from "node:zlib";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { crc32, crc32Hex, md5Hex, toBase64 } from "./digests";

const bytes = fc.uint8Array({ maxLength: 3000 });
// MD5 padding changes shape around 55/56/64 bytes: cover every length up to a few blocks.
const lengths = Array.from({ length: 200 }, (_, n) => n);
const pattern = (n: number): Uint8Array => Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 0xff);

describe("md5Hex", () => {
  it("matches the RFC 1321 test suite", () => {
    const ascii = (s: string): Uint8Array => new TextEncoder().encode(s);
    expect(md5Hex(ascii(""))).toBe("d41d8cd98f00b204e9800998ecf8427e");
    expect(md5Hex(ascii("abc"))).toBe("900150983cd24fb0d6963f7d28e17f72");
    expect(md5Hex(ascii("12345678901234567890123456789012345678901234567890123456789012345678901234567890"))).toBe(
      "57edf4a22be3c955ac49da2e2107b67a",
    );
  });

  it("matches Node's crypto on every length around the block edges and on random data", () => {
    for (const n of lengths) {
      expect(md5Hex(pattern(n)), `length ${n}`).toBe(createHash("md5").update(pattern(n)).digest("hex"));
    }
    fc.assert(
      fc.property(bytes, (b) => md5Hex(b) === createHash("md5").update(b).digest("hex")),
      { numRuns: 300 },
    );
  });

  it("matches on a full-size image", () => {
    const big = pattern(1310720);
    expect(md5Hex(big)).toBe(createHash("md5").update(big).digest("hex"));
  });
});

describe("crc32", () => {
  it("gives the standard check value and unsigned results", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
    expect(crc32(new Uint8Array(0))).toBe(0);
    expect(crc32Hex(new Uint8Array(0))).toBe("00000000");
    expect(crc32Hex(Uint8Array.of(0x61))).toBe("e8b7be43");
  });

  it("matches zlib on random data, with 8 lower-case digits", () => {
    fc.assert(
      fc.property(bytes, (b) => {
        const ref = zlibCrc32(b);
        return crc32(b) === ref && crc32Hex(b) === ref.toString(16).padStart(8, "0");
      }),
      { numRuns: 300 },
    );
  });
});

describe("toBase64", () => {
  it("matches Buffer on every short length and random data", () => {
    for (const n of lengths) expect(toBase64(pattern(n))).toBe(Buffer.from(pattern(n)).toString("base64"));
    fc.assert(
      fc.property(bytes, (b) => toBase64(b) === Buffer.from(b).toString("base64")),
      { numRuns: 300 },
    );
  });

  it("encodes a view, not its whole buffer", () => {
    const backing = pattern(100);
    expect(toBase64(backing.subarray(10, 14))).toBe(Buffer.from(backing.subarray(10, 14)).toString("base64"));
  });
});
