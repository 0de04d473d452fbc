// The stored list: read once at start, whatever local storage holds or refuses; unreadable text
// copied aside before anything is written over it; a write that fails keeps the change in the
// page and says why.
import { describe, expect, it } from "vitest";
import { ASIDE_KEY, type KeyValueStorage, PresetStore, STORE_KEY } from "./store";
import { MAX_PRESETS, type Preset, presetFileText } from "./preset";

const preset = (name: string): Preset => ({ name, savedAt: "2026-12-14T20:15:00.000Z", fw: "7g.4", values: { vol: 6 } });

/** A storage holding `items`; `fail` names the keys whose writes throw, "*" all of them. */
function storage(items: Record<string, string> = {}, fail: string[] = []) {
  const data = new Map(Object.entries(items));
  const store: KeyValueStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (fail.includes(key) || fail.includes("*")) throw new Error("QuotaExceededError");
      data.set(key, value);
    },
  };
  return { data, store };
}

describe("loading", () => {
  const stored = presetFileText([preset("A"), preset("B")]);
  it.each([
    { name: "nothing stored", items: {}, list: [], notice: null },
    { name: "a good list", items: { [STORE_KEY]: stored }, list: ["A", "B"], notice: null },
    {
      name: "text that is not JSON",
      items: { [STORE_KEY]: "{broken" },
      list: [],
      notice: { kind: "unreadable", problem: "notJson", aside: true },
    },
    {
      name: "JSON of another shape",
      items: { [STORE_KEY]: '{"version":2}' },
      list: [],
      notice: { kind: "unreadable", problem: "shape", aside: true },
    },
    {
      name: "a list with one bad preset",
      items: { [STORE_KEY]: stored.replace('"B"', '""') },
      list: ["A"],
      notice: { kind: "partly", left: 1, aside: true },
    },
  ])("$name", ({ items, list, notice }) => {
    const { data, store } = storage(items);
    const presets = new PresetStore(() => store);
    const told = presets.load();
    if (notice === null) expect(told).toBeNull();
    else expect(told).toMatchObject(notice);
    expect(presets.list.map((p) => p.name)).toEqual(list);
    // What could not be read is copied aside, untouched, before anything writes over it.
    expect(data.get(ASIDE_KEY)).toBe(notice === null ? undefined : items[STORE_KEY]);
  });

  it("a storage the browser refuses gives an empty list kept in the page", () => {
    const presets = new PresetStore(() => {
      throw new Error("SecurityError: access denied");
    });
    expect(presets.load()).toEqual({ kind: "unavailable", error: "SecurityError: access denied" });
    expect(() => presets.put(preset("A"))).toThrow("SecurityError");
    expect(presets.list.map((p) => p.name)).toEqual(["A"]);
  });

  it("unreadable text that cannot be copied aside is never written over", () => {
    const { data, store } = storage({ [STORE_KEY]: "{broken" }, [ASIDE_KEY]);
    const presets = new PresetStore(() => store);
    expect(presets.load()).toMatchObject({ kind: "unreadable", aside: false });
    expect(() => presets.put(preset("A"))).toThrow(/could not be copied aside/);
    expect(data.get(STORE_KEY)).toBe("{broken");
    expect(presets.list.map((p) => p.name)).toEqual(["A"]);
  });
});

describe("changes", () => {
  it("are written at once as a version 1 file and heard by listeners", () => {
    const { data, store } = storage();
    const presets = new PresetStore(() => store);
    presets.load();
    const heard: string[][] = [];
    presets.onChange((list) => heard.push(list.map((p) => p.name)));
    presets.put(preset("A"));
    presets.put(preset("B"));
    presets.put({ ...preset("A"), values: { vol: 9 } });
    expect(presets.remove("B")).toBe(true);
    expect(presets.remove("B")).toBe(false);
    expect(heard).toEqual([["A"], ["A", "B"], ["A", "B"], ["A"]]);
    expect(JSON.parse(data.get(STORE_KEY) ?? "")).toEqual({
      version: 1,
      presets: [{ ...preset("A"), values: { vol: 9 } }],
    });
  });

  it("a full list takes no new name but still replaces", () => {
    const full = Array.from({ length: MAX_PRESETS }, (_, i) => preset(`p${i}`));
    const { store } = storage({ [STORE_KEY]: presetFileText(full) });
    const presets = new PresetStore(() => store);
    presets.load();
    expect(() => presets.put(preset("new"))).toThrow(RangeError);
    expect(presets.list).toHaveLength(MAX_PRESETS);
    presets.put({ ...preset("p3"), fw: "7g.6" });
    expect(presets.find("p3")?.fw).toBe("7g.6");
  });

  it("a write that fails keeps the change in the page and throws the storage's reason", () => {
    const { data, store } = storage({}, ["*"]);
    const presets = new PresetStore(() => store);
    presets.load();
    expect(() => presets.put(preset("A"))).toThrow("QuotaExceededError");
    expect(presets.list.map((p) => p.name)).toEqual(["A"]);
    expect(data.has(STORE_KEY)).toBe(false);
  });
});

describe("a storage without room", () => {
  type Outcome = "kept" | "quota" | "readBack" | "diskFull" | "checkFails";
  /** A storage and a disk check whose next write ends as `next.outcome` says. */
  function fullable() {
    const next = { outcome: "kept" as Outcome };
    const data = new Map<string, string>();
    const storage: KeyValueStorage = {
      getItem: (key) => (next.outcome === "readBack" ? "older" : (data.get(key) ?? null)),
      setItem: (key, value) => {
        if (next.outcome === "quota") throw new DOMException("exceeded the quota", "QuotaExceededError");
        data.set(key, value);
      },
    };
    const disk = (text: string): Promise<boolean> => {
      if (next.outcome === "checkFails") return Promise.reject(new Error("no shell"));
      return Promise.resolve(next.outcome !== "diskFull" && text.length > 0);
    };
    return { next, data, storage, disk };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each<{ name: string; writes: Outcome[]; told: number[] }>([
    { name: "a quota error is told once", writes: ["quota", "quota"], told: [1, 1] },
    { name: "a write that reads back otherwise is told", writes: ["readBack"], told: [1] },
    { name: "a disk too full for the write is told once", writes: ["diskFull", "diskFull", "quota"], told: [1, 1, 1] },
    { name: "told again only after a kept write in between", writes: ["diskFull", "kept", "diskFull", "quota"], told: [1, 1, 2, 2] },
    { name: "a disk check that fails itself is no failure", writes: ["checkFails", "quota"], told: [0, 1] },
  ])("$name", async ({ writes, told }) => {
    const { next, storage, disk } = fullable();
    const presets = new PresetStore(() => storage, disk);
    presets.load();
    let heard = 0;
    presets.onUnsaved(() => (heard += 1));
    const after: number[] = [];
    for (const [i, outcome] of writes.entries()) {
      next.outcome = outcome;
      presets.put(preset(`p${i}`));
      await settle();
      after.push(heard);
    }
    expect(after).toEqual(told);
    // Nothing is lost from the page: every change is in the list.
    expect(presets.list.map((p) => p.name)).toEqual(writes.map((_, i) => `p${i}`));
  });

  it("the next change writes the whole list once there is room again", async () => {
    const { next, data, storage, disk } = fullable();
    const presets = new PresetStore(() => storage, disk);
    presets.load();
    next.outcome = "quota";
    presets.put(preset("A"));
    presets.put(preset("B"));
    expect(data.has(STORE_KEY)).toBe(false);
    next.outcome = "kept";
    presets.put(preset("C"));
    expect(JSON.parse(data.get(STORE_KEY) ?? "").presets.map((p: Preset) => p.name)).toEqual(["A", "B", "C"]);
  });

  it("an import is told whether its list was kept, and the store then says nothing itself", async () => {
    const { next, storage, disk } = fullable();
    const presets = new PresetStore(() => storage, disk);
    presets.load();
    let heard = 0;
    presets.onUnsaved(() => (heard += 1));
    next.outcome = "diskFull";
    await expect(presets.replaceAll([preset("A")], true)).resolves.toBe(false);
    next.outcome = "kept";
    await expect(presets.replaceAll([preset("A"), preset("B")], true)).resolves.toBe(true);
    expect(heard).toBe(0);
  });

  it("a window whose disk keeps nothing is told so at start, once", async () => {
    const { storage } = fullable();
    const presets = new PresetStore(() => storage, () => Promise.resolve(false));
    presets.load();
    let heard = 0;
    presets.onUnsaved(() => (heard += 1));
    await presets.checkRoom();
    presets.put(preset("A"));
    await settle();
    expect(heard).toBe(1);
    expect(presets.list.map((p) => p.name)).toEqual(["A"]);
  });

  it("a later write decides, not a slower check of an earlier one", async () => {
    const checks: ((holds: boolean) => void)[] = [];
    const { storage } = fullable();
    const presets = new PresetStore(() => storage, () => new Promise((resolve) => checks.push(resolve)));
    presets.load();
    let heard = 0;
    presets.onUnsaved(() => (heard += 1));
    presets.put(preset("A"));
    presets.put(preset("B"));
    checks[1]?.(true);
    checks[0]?.(false);
    await settle();
    expect(heard).toBe(0);
  });
});
