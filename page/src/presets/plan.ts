// What applying a preset to the device means now: one "SET" per described parameter whose kept
// value (snapped and limited to the current description) differs from the device's, the kept
// keys the device does not describe, and the parameters the potentiometers own that it would
// change. Also what saving means: the device's value of every described parameter. No I/O.
import { decimal, type KnobParams, ownedByPot, snap } from "../knob/numbers";
import { localDate, localTime } from "../local-time";
import { cutText, MAX_FW_LENGTH, MAX_KEY_LENGTH, MAX_VALUES } from "./preset";

/** One "SET key=text" to send. */
export interface PlannedSet {
  readonly key: string;
  readonly value: number;
  /** The value as the request writes it. */
  readonly text: string;
}

export interface ApplyPlan {
  /** In the description's order. */
  readonly sets: readonly PlannedSet[];
  /** Described keys whose value is already the kept one. */
  readonly same: readonly string[];
  /** Kept keys without a usable description, in the preset's order: skipped. */
  readonly undescribed: readonly string[];
  /** Parameters the potentiometers own whose value would change: the preset must wait. */
  readonly locked: readonly KnobParams[];
}

/** The part of a device status the plan reads: the control source and one value per id. */
export type StatusValues = Readonly<Record<string, unknown>>;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A description a value can be snapped to: an id, finite limits in order, a step above zero. */
export function usableParam(p: unknown): p is KnobParams {
  if (typeof p !== "object" || p === null) return false;
  const { id, min, max, step } = p as Record<string, unknown>;
  return (
    typeof id === "string" &&
    id !== "" &&
    finite(min) &&
    finite(max) &&
    finite(step) &&
    step > 0 &&
    min <= max
  );
}

/** The usable descriptions of `params` (anything: a device's list is unchecked), in order. */
export const usableParams = (params: unknown): KnobParams[] =>
  Array.isArray(params) ? params.filter(usableParam) : [];

/** Same value as far as the device's grid can tell. */
const same = (a: number, b: number): boolean => Math.abs(a - b) < 1e-9;

/** What applying `values` to a device with `params` and `status` sends, skips and hits. */
export function planApply(
  values: Readonly<Record<string, number>>,
  params: unknown,
  status: StatusValues,
): ApplyPlan {
  const described = usableParams(params);
  const ids = new Set(described.map((p) => p.id));
  const sets: PlannedSet[] = [];
  const sameKeys: string[] = [];
  const locked: KnobParams[] = [];
  for (const p of described) {
    if (!Object.hasOwn(values, p.id)) continue;
    const kept = values[p.id];
    if (!finite(kept)) continue;
    const value = snap(p, kept);
    const now = status[p.id];
    // The device already holds the kept value, or what it snaps to: nothing to send. (A value
    // outside the range the device describes can be the device's own, kept as it reported it.)
    if (finite(now) && (same(now, value) || same(now, kept))) {
      sameKeys.push(p.id);
      continue;
    }
    if (ownedByPot(p, status)) locked.push(p);
    sets.push({ key: p.id, value, text: decimal(value) });
  }
  const undescribed = Object.keys(values).filter((key) => !ids.has(key));
  return { sets, same: sameKeys, undescribed, locked };
}

/** The device's value of every usable described parameter that has a number in `status`, as far
 * as a preset can keep them: ids a file may hold, and no more values than a file may give. */
export function currentValues(params: unknown, status: StatusValues): Record<string, number> {
  const entries: [string, number][] = [];
  for (const p of usableParams(params)) {
    if (entries.length === MAX_VALUES) break;
    const v = status[p.id];
    if (finite(v) && p.id.length <= MAX_KEY_LENGTH) entries.push([p.id, v]);
  }
  return Object.fromEntries(entries) as Record<string, number>;
}

/** Local time as "YYYY-MM-DD HH:MM" (24 hours), for names people read. */
export const localMinute = (d: Date): string => `${localDate(d)} ${localTime(d, "minute")}`;

/** The firmware version a preset keeps of a device's `fw` ("" when unknown), cut to what a file
 * may hold. */
export const keptFw = (fw: unknown): string =>
  fw === undefined || fw === null ? "" : cutText(String(fw), MAX_FW_LENGTH);
