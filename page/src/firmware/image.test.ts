import { describe, expect, it } from "vitest";
import { checkFirmwareImage, findFirmwareVersion } from "./image";
import { MARKER_TEXT, makeImage, putText } from "./testing";

describe("checkFirmwareImage", () => {
  const valid = { version: "7g.5" };
  it.each([
    { name: "1023 bytes", image: makeImage({ size: 1023, ...valid }), problem: "size" },
    { name: "1024 bytes", image: makeImage({ size: 1024, ...valid }), problem: undefined },
    { name: "1310720 bytes", image: makeImage({ size: 1310720, ...valid }), problem: undefined },
    { name: "1310721 bytes", image: makeImage({ size: 1310721, ...valid }), problem: "size" },
    { name: "empty", image: new Uint8Array(0), problem: "size" },
    { name: "1023 zero bytes", image: new Uint8Array(1023), problem: "size" },
    { name: "bad magic", image: makeImage({ size: 4096, magic: 0xea, ...valid }), problem: "magic" },
    { name: "chip 2", image: makeImage({ size: 4096, chip: 2, ...valid }), problem: "chip" },
    { name: "chip 0x100", image: makeImage({ size: 4096, chip: 0x100, ...valid }), problem: "chip" },
    {
      name: "no app description",
      image: makeImage({ size: 4096, appWord: 0x3254cdab, ...valid }),
      problem: "app",
    },
    { name: "no marker", image: makeImage({ size: 4096 }), problem: "marker" },
    // The order decides: each case also fails every later test.
    { name: "small, not an image", image: new Uint8Array(10), problem: "size" },
    { name: "magic before chip", image: makeImage({ size: 4096, magic: 0, chip: 2 }), problem: "magic" },
    { name: "chip before app", image: makeImage({ size: 4096, chip: 2, appWord: 0 }), problem: "chip" },
    { name: "app before marker", image: makeImage({ size: 4096, appWord: 0 }), problem: "app" },
  ])("$name: $problem", ({ image, problem }) => {
    const check = checkFirmwareImage(image);
    expect(check.size).toBe(image.length);
    if (problem === undefined) {
      expect(check).toEqual({ ok: true, version: "7g.5", size: image.length });
    } else {
      expect(check).toEqual({ ok: false, problem, version: "", size: image.length });
    }
  });

  it("reads the header from a view into a larger buffer", () => {
    const backing = new Uint8Array(5000);
    backing.set(makeImage({ size: 4096, version: "8a.0" }), 100);
    expect(checkFirmwareImage(backing.subarray(100, 4196))).toMatchObject({ ok: true, version: "8a.0" });
  });
});

describe("findFirmwareVersion", () => {
  const size = 2048;
  const endAt = (tail: number): number => size - MARKER_TEXT.length - tail;
  it.each([
    { name: "plain", parts: { version: "7g.0" }, found: "7g.0" },
    { name: "blanks inside", parts: { version: "7g.1 beta 2" }, found: "7g.1 beta 2" },
    { name: "15 characters", parts: { version: "123456789012345" }, found: "123456789012345" },
    { name: "16 characters", parts: { version: "1234567890123456" }, found: "" },
    { name: "empty version", parts: { version: "" }, found: "" },
    { name: "no NUL after", parts: { version: "7g.0", terminator: [0x0a] }, found: "" },
    { name: "non-printable inside", parts: { version: "7g\u00010", terminator: [0] }, found: "" },
    {
      name: "NUL as the very last byte",
      parts: { version: "7g.9", markerAt: endAt(5) },
      found: "7g.9",
    },
    {
      name: "version runs into the end without NUL",
      parts: { version: "7g.9", markerAt: endAt(4), terminator: [] },
      found: "",
    },
    {
      name: "marker ends at the last byte",
      parts: { version: "", markerAt: endAt(0), terminator: [] },
      found: "",
    },
  ])("$name", ({ parts, found }) => {
    expect(findFirmwareVersion(makeImage({ size, ...parts }))).toBe(found);
  });

  it("passes over an invalid occurrence and takes a later valid one", () => {
    for (const bad of ["", "1234567890123456", "x\u0001"]) {
      const image = makeImage({ size, version: bad, markerAt: 100 });
      putText(image, 600, `${MARKER_TEXT}7g.2\0`);
      putText(image, 900, `${MARKER_TEXT}7g.3\0`);
      expect(findFirmwareVersion(image), JSON.stringify(bad)).toBe("7g.2");
    }
  });

  it("finds a marker that overlaps a broken start of itself", () => {
    const image = makeImage({ size });
    putText(image, 100, `VLFW1:${MARKER_TEXT}7g.4\0`);
    expect(findFirmwareVersion(image)).toBe("7g.4");
  });
});
