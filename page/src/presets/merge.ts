// Putting presets into a list that may already hold some by the same names: what is new, what
// would replace a kept one (only after the user agrees), what finds no room; then the new list.
import { MAX_PRESETS, type Preset } from "./preset";

export interface MergePlan {
  /** Names not in the list: appended, as far as there is room. */
  readonly add: readonly Preset[];
  /** Names already in the list: they replace the kept ones if the user agrees. */
  readonly replace: readonly Preset[];
  /** New names beyond the list's limit. */
  readonly noRoom: readonly Preset[];
}

/** How `incoming` (names unique among themselves) would go into `kept`. */
export function planMerge(
  kept: readonly Preset[],
  incoming: readonly Preset[],
  limit = MAX_PRESETS,
): MergePlan {
  const names = new Set(kept.map((p) => p.name));
  const add: Preset[] = [];
  const replace: Preset[] = [];
  const noRoom: Preset[] = [];
  for (const preset of incoming) {
    if (names.has(preset.name)) replace.push(preset);
    else if (kept.length + add.length < limit) add.push(preset);
    else noRoom.push(preset);
  }
  return { add, replace, noRoom };
}

/** `kept` with each of `incoming` in place of the preset of its name, or appended: a replaced
 * preset keeps its place in the list. */
export function mergePresets(kept: readonly Preset[], incoming: readonly Preset[]): Preset[] {
  const out = [...kept];
  for (const preset of incoming) {
    const at = out.findIndex((p) => p.name === preset.name);
    if (at >= 0) out[at] = preset;
    else out.push(preset);
  }
  return out;
}
