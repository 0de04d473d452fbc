// The presets' texts: refusal codes, store notices and parameter lists put into the current
// language. No DOM here.
import type { KnobParams } from "../knob/numbers";
import { knobLabel } from "../knob/format";
import { fill, translate } from "../texts";
import { visibleText } from "../visible-text";
import type { FileProblem, PresetProblem, PresetRefusal } from "./check";
import { ASIDE_KEY, type StoreNotice, UnstorablePreset } from "./store";
import { MAX_FW_LENGTH, MAX_NAME_LENGTH, MAX_PRESETS } from "./preset";

const FILE_WHY: Readonly<Record<FileProblem, string>> = {
  tooBig: "presetWhyTooBig",
  notJson: "presetWhyNotJson",
  shape: "presetWhyFileShape",
  tooMany: "presetWhyTooMany",
};

const PRESET_WHY: Readonly<Record<PresetProblem, string>> = {
  shape: "presetWhyShape",
  name: "presetWhyName",
  nameLong: "presetWhyNameLong",
  fwLong: "presetWhyFwLong",
  time: "presetWhyTime",
  values: "presetWhyValues",
  notNumber: "presetWhyNotNumber",
  notFinite: "presetWhyNotFinite",
  duplicate: "presetWhyDuplicate",
};

/** Why a whole file was refused. */
export const fileWhy = (problem: FileProblem, detail = ""): string =>
  fill(translate(FILE_WHY[problem]), { e: detail, n: detail, max: MAX_PRESETS });

/** Why one preset of a file was refused. */
export const presetWhy = (r: Pick<PresetRefusal, "problem" | "key">): string =>
  fill(translate(PRESET_WHY[r.problem]), {
    key: visibleText(r.key ?? ""),
    n: r.problem === "fwLong" ? MAX_FW_LENGTH : MAX_NAME_LENGTH,
  });

/** A preset named in a sentence, with the language's quotation marks. A name from an imported
 * file may hold control or bidi characters: they are shown as escapes, so that the sentence is
 * safe in a saved log, on the clipboard and in a terminal. */
export const quoted = (name: string): string =>
  fill(translate("presetQuoted"), { name: visibleText(name) });

/** Which preset of a file: its name when it has one, else its place in the list. */
export const whichPreset = (r: Pick<PresetRefusal, "index" | "name">): string =>
  r.name === null ? `#${r.index + 1}` : quoted(r.name);

/** Parameters by their knob labels (ids where a label cannot be made). */
export const paramLabels = (params: readonly KnobParams[]): string =>
  params
    .map((p) => {
      try {
        return knobLabel(p);
      } catch {
        return p.id;
      }
    })
    .join(", ");

/** What to tell the user about the stored list after loading it. */
export function noticeText(notice: StoreNotice): string {
  switch (notice.kind) {
    case "unavailable":
      return fill(translate("presetsUnavailable"), { e: notice.error });
    case "unreadable":
    case "partly": {
      const head =
        notice.kind === "unreadable"
          ? fill(translate("presetsUnreadable"), { e: fileWhy(notice.problem, notice.detail) })
          : fill(translate("presetsPartly"), { n: notice.left });
      const tail = notice.aside
        ? fill(translate("presetsAside"), { key: ASIDE_KEY })
        : translate("presetsNotAside");
      return `${head} ${tail}`;
    }
  }
}

/** Why the potentiometers keep a preset from being applied. */
export const lockedText = (name: string, params: readonly KnobParams[]): string =>
  fill(translate("presetLocked"), {
    name: quoted(name),
    params: paramLabels(params),
    pot: translate("ctrlPot"),
    mix: translate("ctrlMix"),
    app: translate("ctrlApp"),
  });

/** Why a change to the list was not stored: the list is full, or the storage's own reason. */
export const storeFailure = (e: unknown): string =>
  e instanceof UnstorablePreset
    ? presetWhy(e.refusal)
    : e instanceof RangeError
    ? fill(translate("presetWhyNoRoom"), { n: MAX_PRESETS })
    : e instanceof Error
      ? e.message
      : String(e);
