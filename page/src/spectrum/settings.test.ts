import { describe, expect, it } from "vitest";
import { AVERAGE_KEY, PEAK_KEY, readChoices, type Store, WATERFALL_KEY, writeChoices } from "./settings";

const memory = (entries: Record<string, string> = {}): Store & { map: Map<string, string> } => {
  const map = new Map(Object.entries(entries));
  return { map, read: (k) => map.get(k) ?? "", write: (k, v) => void map.set(k, v) };
};

describe("the tools' kept choices", () => {
  it.each([
    { name: "nothing kept: all off", kept: {}, want: { peaks: false, average: 1, waterfall: false } },
    {
      name: "all on",
      kept: { [PEAK_KEY]: "1", [AVERAGE_KEY]: "8", [WATERFALL_KEY]: "1" },
      want: { peaks: true, average: 8, waterfall: true },
    },
    {
      name: "values no version wrote are the defaults",
      kept: { [PEAK_KEY]: "yes", [AVERAGE_KEY]: "3", [WATERFALL_KEY]: "true" },
      want: { peaks: false, average: 1, waterfall: false },
    },
    { name: "an average of 1e3 frames is none", kept: { [AVERAGE_KEY]: "1e3" }, want: { peaks: false, average: 1, waterfall: false } },
  ])("$name", ({ kept, want }) => expect(readChoices(memory(kept))).toEqual(want));

  it("reads back what it wrote, under keys of the page's own prefix", () => {
    const store = memory();
    const choices = { peaks: true, average: 16, waterfall: false };
    writeChoices(store, choices);
    expect(readChoices(store)).toEqual(choices);
    expect([...store.map.keys()].every((k) => k.startsWith("vl."))).toBe(true);
  });
});
