// Applying a preset to the device: refused while the potentiometers own a parameter it would
// change; otherwise one "SET" per differing parameter, all sent in the description's order, the
// undescribed keys and every refused "SET" named in the message log.
import type { DeviceInfo, DeviceStatus } from "../device";
import { errorText } from "../errors";
import type { KnobParams } from "../knob/numbers";
import { appendLog } from "../log";
import { visibleText } from "../visible-text";
import { fill, translate } from "../texts";
import { planApply } from "./plan";
import type { Preset } from "./preset";
import { quoted } from "./words";

/** What applying needs of a session (`DeviceSession` is one): its records and "SET". */
export interface PresetSession {
  readonly info: DeviceInfo | null;
  readonly status: DeviceStatus | null;
  set(key: string, value: number | string): Promise<string>;
}

export interface RefusedSet {
  readonly key: string;
  readonly text: string;
  readonly error: string;
}

export type ApplyOutcome =
  /** No description or no status yet: nothing to compare with. */
  | { readonly kind: "noDevice" }
  /** The potentiometers own these parameters and the preset would change them: nothing sent. */
  | { readonly kind: "locked"; readonly params: readonly KnobParams[] }
  | {
      readonly kind: "done";
      /** "SET"s the device accepted. */
      readonly sent: number;
      readonly refused: readonly RefusedSet[];
      /** Parameters already at the kept value. */
      readonly same: number;
      readonly undescribed: readonly string[];
    };

/** Applies `preset` through `session` as it stands now; resolves once every answer is in. */
export async function applyPreset(session: PresetSession, preset: Preset): Promise<ApplyOutcome> {
  const { info, status } = session;
  if (info === null || status === null) return { kind: "noDevice" };
  const plan = planApply(preset.values, info.params, status);
  if (plan.locked.length > 0) return { kind: "locked", params: plan.locked };
  const name = quoted(preset.name);
  if (plan.undescribed.length > 0) {
    appendLog(fill(translate("presetSkipped"), { name, keys: visibleText(plan.undescribed.join(", ")) }), "err");
  }
  // All at once: the link keeps their order, and one slow answer does not hold the others back.
  const answers = await Promise.allSettled(plan.sets.map((s) => session.set(s.key, s.text)));
  const refused: RefusedSet[] = [];
  answers.forEach((answer, i) => {
    const s = plan.sets[i];
    if (answer.status === "fulfilled" || s === undefined) return;
    const error = errorText(answer.reason);
    refused.push({ key: s.key, text: s.text, error });
    appendLog(fill(translate("presetSetRefused"), { name, key: s.key, value: s.text, e: error }), "err");
  });
  return {
    kind: "done",
    sent: plan.sets.length - refused.length,
    refused,
    same: plan.same.length,
    undescribed: plan.undescribed,
  };
}
