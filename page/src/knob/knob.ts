// One parameter knob: the view, its inputs and its send window put together. The device keeps the
// value; the knob shows the user's change at once and sends it, and follows the device otherwise.
import type { ParamDescriptor } from "../device";
import { type Formatter, knobLabel } from "./format";
import { bindKnobInput, type KnobControl } from "./input";
import { dialEnds, dir, frac, inDial, type KnobParams, snap } from "./numbers";
import { realSendTimers, SendWindow, type SendTimers } from "./sender";
import { KnobView } from "./view";

export class Knob implements KnobControl {
  readonly p: KnobParams;
  readonly fmt: Formatter;
  readonly lo: number;
  readonly hi: number;
  locked = false;
  picking = false;

  readonly view: KnobView;
  readonly root: HTMLDivElement;
  readonly dial: HTMLDivElement;
  readonly valArc: SVGElement;
  readonly text: SVGElement;

  private readonly window: SendWindow;

  /** Builds the knob of `p`; `onSet` sends a changed value. `now` is the clock of the hold-off,
   * `timers` those of the send window (its clock replaced by `now` when given). */
  constructor(
    p: KnobParams | ParamDescriptor,
    onSet: (value: number) => void,
    fmt: Formatter,
    now?: () => number,
    timers: SendTimers = realSendTimers,
  ) {
    this.p = p as KnobParams;
    this.fmt = fmt;
    ({ lo: this.lo, hi: this.hi } = dialEnds(this.p));
    this.window = new SendWindow(this.p.def, onSet, now ? { ...timers, now } : timers);
    this.view = new KnobView(this.p, knobLabel(this.p), fmt, this.lo, this.hi);
    ({ root: this.root, dial: this.dial, valArc: this.valArc, text: this.text } = this.view);
    bindKnobInput(this, this.dial, this.view.minus, this.view.plus);
    this.view.render(this);
  }

  /** The value shown. */
  get value(): number {
    return this.window.value;
  }
  get def(): number {
    return this.p.def;
  }
  get step(): number {
    return this.p.step;
  }
  /** A device value was held off and not adopted since: the next status should offer it again. */
  get behind(): boolean {
    return this.window.behind;
  }

  frac(v: number): number {
    return frac(this.lo, this.hi, v);
  }
  inDial(v: number): number {
    return inDial(this.lo, this.hi, v);
  }

  /** A change made on the page: shown at once, sent at once or at the end of the window. */
  setLocal(v: number): void {
    if (this.window.change(snap(this.p, v))) this.view.renderValue(this.value);
  }

  /** `k` steps toward `hi` (negative: toward `lo`). */
  nudge(k: number): void {
    if (this.locked) return;
    this.setLocal(this.value + k * dir(this.lo, this.hi) * this.p.step);
  }

  /** The device's value and marks: the value is followed unless the user changed it within the
   * hold-off. */
  update(v: number, locked: boolean, picking: boolean): void {
    this.window.follow(v);
    this.locked = locked;
    this.picking = picking;
    this.view.render(this);
  }
}
