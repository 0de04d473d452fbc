import { describe, expect, it } from "vitest";
import { hexToBytes } from "./protocol";

describe("hexToBytes", () => {
  it.each([
    ["", []],
    ["00ff7F80", [0x00, 0xff, 0x7f, 0x80]],
    ["aBcD", [0xab, 0xcd]],
    ["abc", [0xab]],
    ["f", []],
  ])("%j", (hex, expected) => {
    expect([...hexToBytes(hex)]).toEqual(expected);
  });

  it("never fails on characters that are not hex digits", () => {
    for (const hex of ["zz", "g1", "--", "é9", "😀", " 1", "\u0000\u0100"]) {
      const decoded = hexToBytes(hex);
      expect(decoded.length).toBe(hex.length >> 1);
    }
  });
});
