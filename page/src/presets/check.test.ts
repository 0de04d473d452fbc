// What a presets file may hold: the whole file refused for its size, its JSON, its shape or its
// count; otherwise each preset on its own, with its reason.
import { describe, expect, it } from "vitest";
import { checkPresetText } from "./check";
import { MAX_FILE_BYTES } from "./preset";

const good = { name: "Night", savedAt: "2026-12-14T20:15:00.000Z", fw: "7g.4", values: { off: 2, floor: -25 } };
const file = (presets: unknown[], extra: object = {}): string =>
  JSON.stringify({ version: 1, presets, ...extra });
const size = (text: string): number => new TextEncoder().encode(text).length;

describe("a whole file", () => {
  it.each([
    ["not JSON", "{version: 1", "notJson"],
    ["empty", "", "notJson"],
    ["a list instead of an object", "[]", "shape"],
    ["no version", JSON.stringify({ presets: [] }), "shape"],
    ["another version", file([], { version: 2 }), "shape"],
    ["presets not a list", JSON.stringify({ version: 1, presets: {} }), "shape"],
    ["101 presets", file(Array.from({ length: 101 }, (_, i) => ({ ...good, name: `p${i}` }))), "tooMany"],
  ])("%s is refused whole", (_, text, problem) => {
    expect(checkPresetText(text, size(text))).toMatchObject({ ok: false, problem });
  });

  it("over 1 MB is refused before it is parsed", () => {
    expect(checkPresetText("not even JSON", MAX_FILE_BYTES + 1)).toEqual({ ok: false, problem: "tooBig" });
    const text = file([good]);
    expect(checkPresetText(text, MAX_FILE_BYTES)).toMatchObject({ ok: true });
  });

  it("says how many presets were too many, and quotes only a short piece of bad JSON", () => {
    const many = file(Array.from({ length: 150 }, () => good));
    expect(checkPresetText(many, size(many))).toMatchObject({ detail: "150" });
    const bad = `{"x": ${"9".repeat(5000)}`;
    const result = checkPresetText(bad, size(bad));
    expect(result.ok).toBe(false);
    if (!result.ok) expect((result.detail ?? "").length).toBeLessThanOrEqual(120);
  });

  it("100 presets and an empty list are files like any other", () => {
    const hundred = file(Array.from({ length: 100 }, (_, i) => ({ ...good, name: `p${i}` })));
    expect(checkPresetText(hundred, size(hundred))).toMatchObject({ ok: true, refused: [] });
    expect(checkPresetText(file([]), 30)).toEqual({ ok: true, presets: [], refused: [] });
  });
});

describe("each preset", () => {
  it.each([
    ["not an object", 7, { problem: "shape", name: null }],
    ["no name", { ...good, name: undefined }, { problem: "shape", name: null }],
    ["a name of blanks", { ...good, name: "   " }, { problem: "name", name: null }],
    ["a name of 101 characters", { ...good, name: "x".repeat(101) }, { problem: "nameLong", name: null }],
    ["no fw", { ...good, fw: undefined }, { problem: "shape", name: "Night" }],
    ["values a list", { ...good, values: [1, 2] }, { problem: "shape", name: "Night" }],
    ["savedAt not a time", { ...good, savedAt: "yesterday" }, { problem: "time", name: "Night" }],
    ["savedAt a number", { ...good, savedAt: 1765743300000 }, { problem: "time", name: "Night" }],
    ["an fw of 65 characters", { ...good, fw: "7".repeat(65) }, { problem: "fwLong", name: "Night" }],
    ["a savedAt longer than 40 characters that the date parser reads", { ...good, savedAt: "Mon Dec 14 2026 20:15:00 GMT+0000 (Coordinated Universal Time)" }, { problem: "time", name: "Night" }],
    ["a value that is text", { ...good, values: { off: "2" } }, { problem: "notNumber", name: "Night", key: "off" }],
    ["a value that is null", { ...good, values: { vol: null } }, { problem: "notNumber", name: "Night", key: "vol" }],
    ["an empty key", { ...good, values: { "": 1 } }, { problem: "values", name: "Night" }],
    ["101 values", { ...good, values: Object.fromEntries(Array.from({ length: 101 }, (_, i) => [`k${i}`, i])) }, { problem: "values", name: "Night" }],
  ])("%s is refused", (_, item, refusal) => {
    const text = file([item, { ...good, name: "Day" }]);
    const result = checkPresetText(text, size(text));
    expect(result).toMatchObject({ ok: true, refused: [{ index: 0, ...refusal }] });
    if (result.ok) expect(result.presets.map((p) => p.name)).toEqual(["Day"]);
  });

  it("a number too large for a double is not finite", () => {
    const text = '{"version":1,"presets":[{"name":"Loud","savedAt":"2026-12-14T20:15:00Z","fw":"","values":{"vol":1e999}}]}';
    expect(checkPresetText(text, size(text))).toEqual({
      ok: true,
      presets: [],
      refused: [{ index: 0, name: "Loud", problem: "notFinite", key: "vol" }],
    });
  });

  it("a name seen before in the file is a duplicate; names are trimmed", () => {
    const text = file([{ ...good, name: " Night " }, good]);
    expect(checkPresetText(text, size(text))).toMatchObject({
      ok: true,
      presets: [{ name: "Night" }],
      refused: [{ index: 1, name: "Night", problem: "duplicate" }],
    });
  });

  it("a key named __proto__ stays a plain key and changes no object's prototype", () => {
    const text = '{"version":1,"presets":[{"name":"P","savedAt":"2026-12-14T20:15:00Z","fw":"","values":{"__proto__":3}}]}';
    const result = checkPresetText(text, size(text));
    if (!result.ok) throw new Error("refused");
    const values = result.presets[0]?.values ?? {};
    expect(Object.keys(values)).toEqual(["__proto__"]);
    expect(Object.getPrototypeOf(values)).toBe(Object.prototype);
  });
});
