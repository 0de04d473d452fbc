// The knob grid: one knob per parameter of the description, in the device's order, rebuilt
// whole for each description. A status renders only the knobs it concerns.
import type { DeviceStatus, ParamDescriptor } from "../device";
import { byId } from "../dom";
import { formatterFor, Knob, ownedByPot } from "../knob";
import { type Changed, touches } from "./changes";

/** Fields that change how every knob is marked (locked, picking). */
const MARKS = ["ctrl", "pickup"];

export class KnobGrid {
  /** The knobs of the current description, by parameter id, in the device's order. */
  readonly knobs = new Map<string, Knob>();

  /**
   * Empties the grid and builds a knob per descriptor; `send` gets each knob's changes. A
   * descriptor that cannot make a knob is left out and the others are built all the same; the
   * first such failure is thrown once the grid is complete.
   */
  build(params: readonly ParamDescriptor[], send: (id: string, value: number) => void): void {
    const grid = byId("knobs");
    grid?.replaceChildren();
    this.knobs.clear();
    if (!Array.isArray(params)) throw new TypeError("params is not a list");
    let failure: { error: unknown } | null = null;
    for (const p of params) {
      try {
        const id = p.id;
        const knob = new Knob(p, (value) => send(id, value), formatterFor(id));
        this.knobs.set(id, knob);
        grid?.append(knob.root);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (failure) throw failure.error;
  }

  /**
   * Hands each knob concerned its status value: those whose value `changed` carries, all when the
   * marks change, and any knob that held a device value off and may take it now. A knob without
   * a number in the status is left alone. Throws on a pick-up that is not a list.
   */
  render(s: DeviceStatus, changed: Changed): void {
    const pickup = s["pickup"];
    for (const [id, knob, value] of this.concerned(s, changed)) {
      if (!Array.isArray(pickup)) throw new TypeError("pickup is not a list");
      const locked = ownedByPot(knob.p, s);
      knob.update(value, locked, pickup.includes(id));
    }
  }

  /** Throws what `render` would throw on this status now, without touching a knob. */
  check(s: DeviceStatus, changed: Changed): void {
    if (Array.isArray(s["pickup"])) return;
    for (const _ of this.concerned(s, changed)) throw new TypeError("pickup is not a list");
  }

  /** The knobs `render` hands a value, with that value. */
  private *concerned(s: DeviceStatus, changed: Changed): Generator<[string, Knob, number]> {
    const all = touches(changed, MARKS);
    for (const [id, knob] of this.knobs) {
      if (!all && !knob.behind && !changed?.has(id)) continue;
      const value = s[id];
      if (typeof value === "number") yield [id, knob, value];
    }
  }
}
