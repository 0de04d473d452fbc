// The page's presets, kept in local storage under "vl.presets". Reading never throws: storage
// that is missing gives an empty list kept in memory only, and text that cannot be read gives an
// empty (or shorter) list, with that text first copied aside so that no later save destroys it
// unseen. Each change is written at once; a write that fails leaves the change in memory and is
// reported to the caller. Listeners hear of every change to the list.
import { Emitter } from "../emitter";
import { errorText } from "../errors";
import { checkPresetText, type FileProblem, type PresetRefusal } from "./check";
import { indexOfName, MAX_PRESETS, type Preset, presetFileText } from "./preset";

export const STORE_KEY = "vl.presets";
/** Where unreadable stored text is copied before the list is written again. */
export const ASIDE_KEY = "vl.presets.unreadable";

/** The part of the Web Storage API the store uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** What the user should hear about the stored list, once, after loading it. */
export type StoreNotice =
  | { readonly kind: "unavailable"; readonly error: string }
  | {
      readonly kind: "unreadable";
      readonly problem: FileProblem;
      readonly detail: string;
      readonly aside: boolean;
    }
  | { readonly kind: "partly"; readonly left: number; readonly aside: boolean };

/** A preset the loader would refuse (a hand-made name too long, a key no file may hold): never
 * kept, so that everything stored is read back after a restart. */
export class UnstorablePreset extends Error {
  constructor(readonly refusal: PresetRefusal) {
    super(`the preset ${refusal.name ?? `#${refusal.index + 1}`} could not be read back (${refusal.problem})`);
    this.name = "UnstorablePreset";
  }
}

interface StoreEvents {
  changed: readonly Preset[];
}

export class PresetStore {
  private presets: Preset[] = [];
  /** Unreadable text that could not be copied aside is in the store: never write over it. */
  private unreadableKept = false;
  private readonly events = new Emitter<StoreEvents>();

  /** `storage` is asked for the storage each time (browsers may refuse it by throwing). */
  constructor(private readonly storage: () => KeyValueStorage) {}

  get list(): readonly Preset[] {
    return this.presets;
  }

  find(name: string): Preset | undefined {
    return this.presets[indexOfName(this.presets, name)];
  }

  onChange(listener: (list: readonly Preset[]) => void): () => void {
    return this.events.on("changed", listener);
  }

  /** Reads the stored list (again); what the user should be told about it, or null when all is well. */
  load(): StoreNotice | null {
    this.unreadableKept = false;
    let text: string | null;
    try {
      text = this.storage().getItem(STORE_KEY);
    } catch (e) {
      this.set([]);
      return { kind: "unavailable", error: errorText(e) };
    }
    if (text === null) {
      this.set([]);
      return null;
    }
    // Storage has no file size: its own text is judged by content only.
    const checked = checkPresetText(text, 0);
    if (!checked.ok) {
      this.set([]);
      const { problem, detail = "" } = checked;
      return { kind: "unreadable", problem, detail, aside: this.putAside(text) };
    }
    this.set(checked.presets);
    const left = checked.refused.length;
    return left === 0 ? null : { kind: "partly", left, aside: this.putAside(text) };
  }

  /** Adds `preset`, or replaces the one of its name in its place. Throws a RangeError when the
   * list is full and the name is new, and the storage's error (after the change is made in
   * memory) when it cannot be written. */
  put(preset: Preset): void {
    const at = indexOfName(this.presets, preset.name);
    if (at < 0 && this.presets.length >= MAX_PRESETS) {
      throw new RangeError(`at most ${MAX_PRESETS} presets`);
    }
    const next = [...this.presets];
    if (at >= 0) next[at] = preset;
    else next.push(preset);
    this.change(next);
  }

  /** Removes the preset named `name`; false when there is none. Throws as `put` on writing. */
  remove(name: string): boolean {
    const at = indexOfName(this.presets, name);
    if (at < 0) return false;
    this.change(this.presets.filter((_, i) => i !== at));
    return true;
  }

  /** Makes `next` the list (at most the limit). Throws as `put` on writing. */
  replaceAll(next: readonly Preset[]): void {
    if (next.length > MAX_PRESETS) throw new RangeError(`at most ${MAX_PRESETS} presets`);
    this.change([...next]);
  }

  /** Writes `next`, then makes it the list whether the write worked or not; a failed write is
   * thrown afterwards. A list the loader would not read back whole is refused before anything. */
  private change(next: Preset[]): void {
    const text = presetFileText(next);
    const readable = checkPresetText(text, 0);
    if (!readable.ok) throw new RangeError(`at most ${MAX_PRESETS} presets`);
    const [refusal] = readable.refused;
    if (refusal !== undefined) throw new UnstorablePreset(refusal);
    let failure: { error: unknown } | null = null;
    try {
      if (this.unreadableKept) throw new Error("the unreadable stored presets could not be copied aside");
      this.storage().setItem(STORE_KEY, text);
    } catch (error) {
      failure = { error };
    }
    // The list as the loader reads it (names trimmed), so the page shows what a restart shows.
    this.set(readable.presets);
    if (failure) throw failure.error;
  }

  private set(next: Preset[]): void {
    this.presets = next;
    this.events.emit("changed", next);
  }

  /** Copies unreadable stored text aside; when that fails, the text stays where it is and no
   * write goes over it. */
  private putAside(text: string): boolean {
    try {
      this.storage().setItem(ASIDE_KEY, text);
      return true;
    } catch {
      this.unreadableKept = true;
      return false;
    }
  }
}
