// Settings kept across a firmware update: just before the image goes out the device's values are
// saved as the preset "Before update <old fw> (<local date and time>)"; once the device is back,
// the firmware dialog asks how many values differ from it and may put them back.
import { appendLog } from "../log";
import { fill, translate } from "../texts";
import { applyPreset, type PresetSession } from "./apply";
import { currentValues, keptFw, localMinute, planApply } from "./plan";
import { cutText, MAX_NAME_LENGTH, type Preset } from "./preset";
import type { PresetStore } from "./store";
import { lockedText, quoted, storeFailure } from "./words";

/** The outcome of a restore, as the dialog shows it. */
export interface RestoreResult {
  readonly text: string;
  readonly ok: boolean;
  /** The potentiometers hold a parameter back: the offer stays. */
  readonly again: boolean;
}

/** "Before update <fw> (<local date and time>)", the version shortened with "…" where the whole
 * name would be longer than a preset's name may be. */
export function beforeUpdateName(fw: string, at: Date): string {
  const name = (v: string): string => fill(translate("presetBeforeUpdate"), { v, date: localMinute(at) });
  const whole = name(fw || "?");
  if (whole.length <= MAX_NAME_LENGTH) return whole;
  const room = MAX_NAME_LENGTH - name("…").length;
  return name(`${cutText(fw, Math.max(0, room))}…`);
}

export class UpdateKeeper {
  private kept: Preset | null = null;

  constructor(
    private readonly store: PresetStore,
    private readonly now: () => Date = () => new Date(),
  ) {}

  /** The values kept before the latest transfer, or null. */
  get preset(): Preset | null {
    return this.kept;
  }

  /** Keeps the device's current values as a preset (replacing one of the same name, which only
   * an update in the same minute makes). Never throws: what fails goes to the log. */
  keep(session: PresetSession): void {
    this.kept = null;
    const { info, status } = session;
    const values = info && status ? currentValues(info.params, status) : {};
    if (Object.keys(values).length === 0) {
      appendLog(translate("fwNotKept"), "err");
      return;
    }
    const fw = keptFw(info?.fw);
    const at = this.now();
    const name = beforeUpdateName(fw, at);
    const preset: Preset = { name, savedAt: at.toISOString(), fw, values };
    // Kept for the restore offer even when the list cannot take it.
    this.kept = preset;
    try {
      this.store.put(preset);
      appendLog(fill(translate("fwKept"), { name: quoted(name) }));
    } catch (e) {
      appendLog(fill(translate("presetNotStored"), { name: quoted(name), e: storeFailure(e) }), "err");
    }
  }

  /** How many described values the device now holds that differ from the kept ones. */
  differences(session: PresetSession): number {
    const { info, status } = session;
    if (this.kept === null || info === null || status === null) return 0;
    return planApply(this.kept.values, info.params, status).sets.length;
  }

  /** Puts the kept values back through `session`. */
  async restore(session: PresetSession): Promise<RestoreResult> {
    const kept = this.kept;
    if (kept === null) return { text: translate("presetNeedDevice"), ok: false, again: false };
    const outcome = await applyPreset(session, kept);
    switch (outcome.kind) {
      case "noDevice":
        return { text: translate("presetNeedDevice"), ok: false, again: true };
      case "locked":
        return { text: lockedText(kept.name, outcome.params), ok: false, again: true };
      case "done": {
        const total = outcome.sent + outcome.refused.length;
        const text = fill(translate("fwRestored"), { n: outcome.sent, total });
        return { text, ok: outcome.refused.length === 0, again: false };
      }
    }
  }
}
