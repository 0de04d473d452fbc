// @vitest-environment happy-dom
// What the page keeps is what a restart reads: every preset the page can make (from a device's
// report, before an update, from an imported file) is saved, loaded by a fresh store from the
// same storage, and found whole and unchanged; what the loader would refuse is never kept.
import { describe, expect, it } from "vitest";
import type { DeviceInfo, DeviceStatus } from "../device";
import { en } from "../dictionaries/en";
import { it as italian } from "../dictionaries/it";
import { useDictionary } from "../texts";
import { checkPresetText } from "./check";
import { UpdateKeeper } from "./keeper";
import { currentValues, keptFw } from "./plan";
import { MAX_FW_LENGTH, MAX_KEY_LENGTH, MAX_NAME_LENGTH, MAX_VALUES, type Preset } from "./preset";
import { type KeyValueStorage, PresetStore, STORE_KEY, UnstorablePreset } from "./store";

const memory = (): KeyValueStorage & { data: Map<string, string> } => {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
};

const param = (id: string) => ({ id, min: -100, max: 100, step: 1 });
/** A device describing `ids`, each holding the value 7. */
const device = (ids: readonly string[], fw: unknown = "7g.4") => ({
  info: { fw, params: ids.map(param) } as unknown as DeviceInfo,
  status: Object.fromEntries(ids.map((id) => [id, 7])) as unknown as DeviceStatus,
  set: () => Promise.resolve("OK"),
});
const ids = (n: number, length = 4): string[] =>
  Array.from({ length: n }, (_, i) => `${i}`.padStart(length, "k"));
const at = new Date(2026, 11, 14, 20, 15);

/** The preset the keeper keeps before an update of a device reporting `fw`. */
function keptBeforeUpdate(fw: unknown, params = ["vol"]): Preset {
  const keeper = new UpdateKeeper(new PresetStore(memory), () => at);
  keeper.keep(device(params, fw));
  if (keeper.preset === null) throw new Error("nothing kept");
  return keeper.preset;
}

/** The preset the Save button makes of a device describing `params`. */
const savedFromDevice = (name: string, params: readonly string[], fw: unknown = "7g.4"): Preset => {
  const d = device(params, fw);
  return { name, savedAt: at.toISOString(), fw: keptFw(d.info.fw), values: currentValues(d.info.params, d.status) };
};

/** The presets an imported file gives, as the import takes them. */
function imported(presets: unknown[]): Preset[] {
  const checked = checkPresetText(JSON.stringify({ version: 1, presets }), 0);
  if (!checked.ok) throw new Error(checked.problem);
  return checked.presets;
}

const good = { name: "Night", savedAt: "2026-12-14T20:15:00.000Z", fw: "7g.4", values: { vol: 6 } };

describe("saved and read back after a restart", () => {
  it.each([
    { name: "before an update of a short version", presets: () => [keptBeforeUpdate("7g.4")] },
    { name: "before an update of a 300-character version", presets: () => [keptBeforeUpdate("7".repeat(300))] },
    { name: "before an update of a version cut inside an emoji", presets: () => [keptBeforeUpdate("🎛".repeat(150))] },
    { name: "before an update of an unknown version", presets: () => [keptBeforeUpdate(null)] },
    { name: "before an update of a numeric version", presets: () => [keptBeforeUpdate(42)] },
    { name: "ids of the longest length a file may hold", presets: () => [savedFromDevice("Long ids", ids(3, MAX_KEY_LENGTH))] },
    { name: "a device describing more than a file may hold", presets: () => [savedFromDevice("Many", [...ids(MAX_VALUES + 5), "x".repeat(MAX_KEY_LENGTH + 1)])] },
    { name: "a name of the longest length", presets: () => [savedFromDevice("n".repeat(MAX_NAME_LENGTH), ["vol"])] },
    { name: "a 200-character firmware version", presets: () => [savedFromDevice("Fw", ["vol"], "v".repeat(200))] },
    { name: "a key named __proto__", presets: () => [savedFromDevice("Proto", ["__proto__", "vol"])] },
    {
      name: "an imported file at every limit",
      presets: () =>
        imported([
          { ...good, name: `  ${"i".repeat(MAX_NAME_LENGTH)}  `, fw: "f".repeat(MAX_FW_LENGTH) },
          { ...good, name: "Extremes", savedAt: "+275760-09-13T00:00:00.000Z", values: { a: -0, b: 1e308, c: 5e-324 } },
          { ...good, name: "\u001b]0;owned\u0007\u202eevil", values: Object.fromEntries(ids(MAX_VALUES, MAX_KEY_LENGTH).map((k) => [k, 1.5])) },
        ]),
    },
  ])("$name", ({ presets }) => {
    const made = presets();
    const storage = memory();
    const store = new PresetStore(() => storage);
    store.load();
    store.replaceAll(made);
    const restarted = new PresetStore(() => storage);
    expect(restarted.load()).toBeNull();
    expect(restarted.list).toEqual(store.list);
    expect(restarted.list.map((p) => p.name)).toEqual(made.map((p) => p.name.trim()));
    for (const p of restarted.list) {
      expect(p.name.length).toBeLessThanOrEqual(MAX_NAME_LENGTH);
      expect(p.fw.length).toBeLessThanOrEqual(MAX_FW_LENGTH);
      expect(Object.keys(p.values).length).toBeLessThanOrEqual(MAX_VALUES);
    }
  });

  it.each([
    [en, /^Before update 7g\.4-x{59} \(2026-12-14 20:15\)$/],
    [italian, /^Prima dell’aggiornamento 7g\.4-x+… \(2026-12-14 20:15\)$/],
  ])("keeps a long version's start in the name, within the limit in every language (%#)", (dictionary, name) => {
    useDictionary(dictionary);
    try {
      const p = keptBeforeUpdate(`7g.4-${"x".repeat(300)}`);
      expect(p.name).toMatch(name);
      expect(p.name.length).toBeLessThanOrEqual(MAX_NAME_LENGTH);
      expect(p.fw).toBe(`7g.4-${"x".repeat(MAX_FW_LENGTH - 5)}`);
    } finally {
      useDictionary(en);
    }
  });

  it.each([
    ["a name longer than a file may hold", { ...good, name: "n".repeat(MAX_NAME_LENGTH + 1) }],
    ["a key longer than a file may hold", { ...good, values: { ["k".repeat(MAX_KEY_LENGTH + 1)]: 1 } }],
    ["an fw longer than a file may hold", { ...good, fw: "f".repeat(MAX_FW_LENGTH + 1) }],
    ["a value that is not finite", { ...good, values: { vol: Number.NaN } }],
  ])("%s is refused before anything is kept or written", (_, bad) => {
    const storage = memory();
    const store = new PresetStore(() => storage);
    store.put(good);
    const before = storage.data.get(STORE_KEY);
    expect(() => store.put({ ...bad, name: bad.name === good.name ? "Bad" : bad.name })).toThrow(UnstorablePreset);
    expect(store.list.map((p) => p.name)).toEqual(["Night"]);
    expect(storage.data.get(STORE_KEY)).toBe(before);
  });
});
