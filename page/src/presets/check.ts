// Checking what claims to be presets (a file the user imports, or what local storage holds):
// the whole text first (size, JSON, shape, count), then each preset on its own, so that one bad
// preset does not cost the others. Every refusal names its reason as a code the view words.
import {
  MAX_FILE_BYTES,
  MAX_FW_LENGTH,
  MAX_KEY_LENGTH,
  MAX_NAME_LENGTH,
  MAX_PRESETS,
  MAX_TIME_LENGTH,
  MAX_VALUES,
  PRESETS_VERSION,
  type Preset,
} from "./preset";

/** Why a whole file is refused. */
export type FileProblem = "tooBig" | "notJson" | "shape" | "tooMany";

/** Why one preset is refused. */
export type PresetProblem =
  | "shape"
  | "name"
  | "nameLong"
  | "fwLong"
  | "time"
  | "values"
  | "notNumber"
  | "notFinite"
  | "duplicate";

export interface PresetRefusal {
  /** Position in the file's list, from 0. */
  readonly index: number;
  /** The preset's name when it has a usable one. */
  readonly name: string | null;
  readonly problem: PresetProblem;
  /** The value's key for "notNumber" and "notFinite"; the parser's text never. */
  readonly key?: string;
}

export type CheckResult =
  | { readonly ok: false; readonly problem: FileProblem; readonly detail?: string }
  | { readonly ok: true; readonly presets: Preset[]; readonly refused: PresetRefusal[] };

const MAX_DETAIL = 120;

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** One preset as found in a file: the preset (name trimmed), or why not. */
export function checkPreset(
  item: unknown,
): { preset: Preset } | { problem: PresetProblem; name: string | null; key?: string } {
  if (!isRecord(item) || typeof item["name"] !== "string") {
    return { problem: "shape", name: null };
  }
  const name = item["name"].trim();
  if (name === "") return { problem: "name", name: null };
  if (name.length > MAX_NAME_LENGTH) return { problem: "nameLong", name: null };
  const { savedAt, fw, values } = item;
  if (typeof fw !== "string" || !isRecord(values)) return { problem: "shape", name };
  // Every text is bounded before it is kept: a file cannot spend the storage on one field.
  if (fw.length > MAX_FW_LENGTH) return { problem: "fwLong", name };
  if (typeof savedAt !== "string" || savedAt.length > MAX_TIME_LENGTH || Number.isNaN(Date.parse(savedAt))) {
    return { problem: "time", name };
  }
  const entries = Object.entries(values);
  if (entries.length > MAX_VALUES) return { problem: "values", name };
  for (const [key, value] of entries) {
    if (key === "" || key.length > MAX_KEY_LENGTH) return { problem: "values", name };
    if (typeof value !== "number") return { problem: "notNumber", name, key };
    if (!Number.isFinite(value)) return { problem: "notFinite", name, key };
  }
  // fromEntries defines own properties: a key such as "__proto__" stays a plain key.
  return { preset: { name, savedAt, fw, values: Object.fromEntries(entries) as Record<string, number> } };
}

/** Parsed data that should be `{version: 1, presets: [...]}`: the usable presets and the
 * refused ones; a later preset with a name seen before is refused as a duplicate. */
export function checkPresetData(data: unknown): CheckResult {
  if (!isRecord(data) || data["version"] !== PRESETS_VERSION || !Array.isArray(data["presets"])) {
    return { ok: false, problem: "shape" };
  }
  const list: unknown[] = data["presets"];
  if (list.length > MAX_PRESETS) return { ok: false, problem: "tooMany", detail: String(list.length) };
  const presets: Preset[] = [];
  const refused: PresetRefusal[] = [];
  const seen = new Set<string>();
  list.forEach((item, index) => {
    const checked = checkPreset(item);
    if ("problem" in checked) {
      const { problem, name, key } = checked;
      refused.push(key === undefined ? { index, name, problem } : { index, name, problem, key });
    } else if (seen.has(checked.preset.name)) {
      refused.push({ index, name: checked.preset.name, problem: "duplicate" });
    } else {
      seen.add(checked.preset.name);
      presets.push(checked.preset);
    }
  });
  return { ok: true, presets, refused };
}

/** A presets file's text, `bytes` long on disk: refused whole when too big (before parsing),
 * not JSON, of the wrong shape or with too many presets; else checked preset by preset. */
export function checkPresetText(text: string, bytes: number): CheckResult {
  if (bytes > MAX_FILE_BYTES) return { ok: false, problem: "tooBig" };
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (e) {
    // The parser's text may quote the file: a short piece of it is enough to find the fault.
    const detail = (e instanceof Error ? e.message : String(e)).slice(0, MAX_DETAIL);
    return { ok: false, problem: "notJson", detail };
  }
  return checkPresetData(data);
}
