// A preset: a named set of parameter values the user kept, and the file format that holds a list
// of them (local storage and exported files alike). No DOM, no storage here.

/** One kept set of values. `values` maps parameter ids to numbers. */
export interface Preset {
  readonly name: string;
  /** When it was saved, as an ISO time. */
  readonly savedAt: string;
  /** The device's firmware version when it was saved ("" when unknown). */
  readonly fw: string;
  readonly values: Readonly<Record<string, number>>;
}

/** What local storage and an exported file hold. */
export interface PresetFile {
  readonly version: typeof PRESETS_VERSION;
  readonly presets: readonly Preset[];
}

export const PRESETS_VERSION = 1;
/** More presets than this are neither kept nor accepted from a file. */
export const MAX_PRESETS = 100;
/** A larger file is refused before it is read. */
export const MAX_FILE_BYTES = 1024 * 1024;
export const MAX_NAME_LENGTH = 100;
/** Values per preset: far more than any device describes, few enough to name in a log line. */
export const MAX_VALUES = 100;
/** Parameter ids are short words; a longer key is not one. */
export const MAX_KEY_LENGTH = 64;
/** Firmware versions are short words: a longer one is cut when kept and refused in a file. */
export const MAX_FW_LENGTH = 64;
/** An ISO time has 24 characters (27 with a six-digit year); a longer savedAt is not one. */
export const MAX_TIME_LENGTH = 40;

/** `text` cut to at most `max` UTF-16 units, never through a surrogate pair. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const cut = text.slice(0, max);
  return /[\ud800-\udbff]$/.test(cut) ? cut.slice(0, -1) : cut;
}

/** The text of a presets file: pretty JSON, stable for diffs and hand edits. */
export const presetFileText = (presets: readonly Preset[]): string =>
  JSON.stringify({ version: PRESETS_VERSION, presets } satisfies PresetFile, null, 2) + "\n";

/** The index of the preset named `name` (compared after trimming), or -1. */
export const indexOfName = (presets: readonly Preset[], name: string): number =>
  presets.findIndex((p) => p.name === name.trim());
