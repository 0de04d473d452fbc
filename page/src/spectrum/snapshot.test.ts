import { describe, expect, it } from "vitest";
import { caption, imageName, stamp } from "./snapshot";

describe("the saved picture's name and caption", () => {
  const at = new Date(2025, 2, 7, 4, 5, 9);
  it("stamps local time with two digits a field", () => expect(stamp(at)).toBe("2025-03-07 04:05:09"));
  it("names the file by time, without characters file systems refuse", () => {
    expect(imageName(at)).toBe("velmora-spectrum-2025-03-07-040509.png");
  });
  it.each([
    { facts: { fw: "7g.4", mode: "FILTER" }, want: "Velmora · 2025-03-07 04:05:09 · fw 7g.4 · FILTER" },
    { facts: { fw: null, mode: "" }, want: "Velmora · 2025-03-07 04:05:09 · fw –" },
  ])("captions $facts", ({ facts, want }) => expect(caption(at, facts)).toBe(want));
});
