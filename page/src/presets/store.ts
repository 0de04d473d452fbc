// The page's presets, kept in local storage under "vl.presets". Reading never throws: storage
// that is missing gives an empty list kept in memory only, and text that cannot be read gives an
// empty (or shorter) list, with that text first copied aside so that no later save destroys it
// unseen. Each change is written at once and read back; a write that fails leaves the change in
// memory. A full storage (the browser's quota error, a read-back that differs, or a disk found too
// full to hold what was written) is told once, through `onUnsaved`, and again only after a write
// has been kept in between; every later change writes the whole list again. Other storage
// failures are reported to the caller. Listeners hear of every change to the list.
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
  unsaved: null;
}

/** Whether the disk that keeps the storage can hold `text` just written: false when it cannot. The
 * engine may write local storage to disk later, where a full disk loses it without a word. */
export type DiskCheck = (text: string) => Promise<boolean>;

/** A browser's refusal for lack of room (the name, or the legacy code, of QuotaExceededError). */
export function isQuotaError(e: unknown): boolean {
  if (typeof e !== "object" || e === null) return false;
  const { name, code } = e as { name?: unknown; code?: unknown };
  return name === "QuotaExceededError" || name === "NS_ERROR_DOM_QUOTA_REACHED" || code === 22;
}

/** A write that was accepted but does not read back as written. */
export class ReadBackError extends Error {
  constructor() {
    super("the stored presets do not read back as written");
    this.name = "ReadBackError";
  }
}

export class PresetStore {
  private presets: Preset[] = [];
  /** Unreadable text that could not be copied aside is in the store: never write over it. */
  private unreadableKept = false;
  private readonly events = new Emitter<StoreEvents>();
  /** The user has heard that the list could not be saved, and no write has been kept since. */
  private unsavedTold = false;
  /** Counts writes: only the latest write's disk check decides. */
  private writes = 0;

  /** `storage` is asked for the storage each time (browsers may refuse it by throwing); `disk`
   * is asked after each write whether the disk can hold it (none: the storage's word is all). */
  constructor(
    private readonly storage: () => KeyValueStorage,
    private readonly disk: DiskCheck | null = null,
  ) {}

  get list(): readonly Preset[] {
    return this.presets;
  }

  find(name: string): Preset | undefined {
    return this.presets[indexOfName(this.presets, name)];
  }

  onChange(listener: (list: readonly Preset[]) => void): () => void {
    return this.events.on("changed", listener);
  }

  /** Hears, once per run of failed writes, that the list could not be saved for lack of room. */
  onUnsaved(listener: () => void): () => void {
    return this.events.on("unsaved", listener);
  }

  /** Asks the disk, before any change, whether it has room at all: a window started on a full disk
   * is told so at once. */
  checkRoom(): Promise<void> {
    return this.diskHolds("").then((holds) => {
      if (!holds) this.unsaved();
    });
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
   * list is full and the name is new, an UnstorablePreset when the loader would refuse it, and
   * the storage's error (after the change is made in memory) when it cannot be written for a
   * reason other than room, which `onUnsaved` tells. */
  put(preset: Preset): void {
    const at = indexOfName(this.presets, preset.name);
    if (at < 0 && this.presets.length >= MAX_PRESETS) {
      throw new RangeError(`at most ${MAX_PRESETS} presets`);
    }
    const next = [...this.presets];
    if (at >= 0) next[at] = preset;
    else next.push(preset);
    void this.change(next);
  }

  /** Removes the preset named `name`; false when there is none. Throws as `put` on writing. */
  remove(name: string): boolean {
    const at = indexOfName(this.presets, name);
    if (at < 0) return false;
    void this.change(this.presets.filter((_, i) => i !== at));
    return true;
  }

  /** Makes `next` the list (at most the limit). Throws as `put` on writing. Resolves with whether
   * the list was kept (false: no room for it); with `callerTells`, a caller that says so itself,
   * the store does not tell it as well. */
  replaceAll(next: readonly Preset[], callerTells = false): Promise<boolean> {
    if (next.length > MAX_PRESETS) throw new RangeError(`at most ${MAX_PRESETS} presets`);
    return this.change([...next], callerTells);
  }

  /** Writes `next`, then makes it the list whether the write worked or not; a failed write is
   * thrown afterwards, unless it failed for lack of room, which resolves with false (and is told
   * once). A list the loader would not read back whole is refused before anything. */
  private change(next: Preset[], callerTells = false): Promise<boolean> {
    const text = presetFileText(next);
    const readable = checkPresetText(text, 0);
    if (!readable.ok) throw new RangeError(`at most ${MAX_PRESETS} presets`);
    const [refusal] = readable.refused;
    if (refusal !== undefined) throw new UnstorablePreset(refusal);
    let failure: { error: unknown } | null = null;
    const write = ++this.writes;
    try {
      if (this.unreadableKept) throw new Error("the unreadable stored presets could not be copied aside");
      const storage = this.storage();
      storage.setItem(STORE_KEY, text);
      if (storage.getItem(STORE_KEY) !== text) throw new ReadBackError();
    } catch (error) {
      failure = { error };
    }
    // The list as the loader reads it (names trimmed), so the page shows what a restart shows.
    this.set(readable.presets);
    if (failure !== null && !isQuotaError(failure.error) && !(failure.error instanceof ReadBackError)) {
      throw failure.error;
    }
    const kept = failure === null ? this.diskHolds(text) : Promise.resolve(false);
    // Told after the caller has said what it did: the notice is the last word.
    return kept.then((holds) => {
      if (write === this.writes) {
        if (holds) this.unsavedTold = false;
        else if (callerTells) this.unsavedTold = true;
        else this.unsaved();
      }
      return holds;
    });
  }

  /** Whether the disk holds `text` just written; a check that fails itself proves nothing. */
  private async diskHolds(text: string): Promise<boolean> {
    if (this.disk === null) return true;
    try {
      return await this.disk(text);
    } catch {
      return true;
    }
  }

  private unsaved(): void {
    if (this.unsavedTold) return;
    this.unsavedTold = true;
    this.events.emit("unsaved", null);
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
