// Presets coming into a list: new names appended while there is room, known names replacing
// the kept preset in its place.
import { describe, expect, it } from "vitest";
import { mergePresets, planMerge } from "./merge";
import type { Preset } from "./preset";

const preset = (name: string, vol = 6): Preset => ({ name, savedAt: "2026-12-14T20:15:00Z", fw: "7g.4", values: { vol } });
const names = (list: readonly Preset[]): string[] => list.map((p) => p.name);

describe("planMerge", () => {
  it.each([
    { kept: ["A", "B"], incoming: ["C", "B"], limit: 100, add: ["C"], replace: ["B"], noRoom: [] },
    { kept: ["A", "B"], incoming: ["C", "D", "A"], limit: 3, add: ["C"], replace: ["A"], noRoom: ["D"] },
    { kept: ["A", "B", "C"], incoming: ["B", "E"], limit: 3, add: [], replace: ["B"], noRoom: ["E"] },
    { kept: [], incoming: [], limit: 100, add: [], replace: [], noRoom: [] },
  ])("kept $kept, incoming $incoming, limit $limit", ({ kept, incoming, limit, ...expected }) => {
    const plan = planMerge(kept.map((n) => preset(n)), incoming.map((n) => preset(n)), limit);
    expect({ add: names(plan.add), replace: names(plan.replace), noRoom: names(plan.noRoom) }).toEqual(expected);
  });
});

describe("mergePresets", () => {
  it("replaces a preset in its place and appends new ones in order", () => {
    const merged = mergePresets([preset("A"), preset("B", 1), preset("C")], [preset("D"), preset("B", 9)]);
    expect(names(merged)).toEqual(["A", "B", "C", "D"]);
    expect(merged[1]?.values).toEqual({ vol: 9 });
  });
});
