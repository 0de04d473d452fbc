import { describe, expect, it } from "vitest";
import bandCases from "../../../tests/fixtures/band-edges.json";
import { bandEdges } from "./numbers";
import { formatterFor } from "./format";

// The band-edge cases are shared with the virtual device's own test; the main text (the upper
// edge in kilo form) is this page's alone.
const MAIN: Readonly<Record<number, string>> = {
  0: "1.0k",
  20: "1.2k",
  50: "2.3k",
  90: "8.6k",
  94.98: "10.1k",
};

describe("band edges", () => {
  it.each(bandCases)("$percent % is open: $open", (c) => {
    const edges = bandEdges(c.percent);
    const band = "lo" in c && "hi" in c ? `${c.lo}–${c.hi}` : null;
    expect(c.open).toBe(band === null);
    expect(edges.open ? null : `${edges.lo}–${edges.hi}`).toBe(band);
    const shown = band === null ? ["OPEN", ""] : [MAIN[c.percent], band];
    expect(formatterFor("bw")(c.percent)).toEqual(shown);
  });
});

describe("formatterFor", () => {
  it.each([
    { id: "off", v: 3, want: ["+3", "dB"] },
    { id: "off", v: 0, want: ["0", "dB"] },
    { id: "off", v: -2.5, want: ["-2.5", "dB"] },
    { id: "floor", v: -12, want: ["-12", "dB"] },
    { id: "hfRel", v: 0, want: ["0", "dB"] },
    { id: "hfRel", v: 6, want: ["-6", "dB"] },
    { id: "hfPres", v: 1.5, want: ["+1.5", "dB"] },
    { id: "vol", v: 0, want: ["+0", "dB"] },
    { id: "reso", v: 7, want: ["7", "/10"] },
    { id: "gate", v: 1.25, want: ["1.25", ""] },
  ])("$id at $v shows $want", ({ id, v, want }) => expect(formatterFor(id)(v)).toEqual(want));
});

