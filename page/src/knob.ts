// One parameter knob: pure arithmetic (snapping, dial fractions, arc paths, value formatters), a
// view that only writes attributes and texts, and input handling that funnels into `setLocal`.
// Changes go to the device at most once per send window; device values are followed except
// shortly after the user's own change, so an old status cannot pull the knob back.
import type { ParamDescriptor } from "./session";
import { translate } from "./texts";

/** Time between the first send of a movement and the send of its latest value (ms). */
export const SEND_WINDOW_MS = 80;
/** After a local change, device values are ignored for this long (ms). */
export const HOLD_OFF_MS = 600;
/** Pointer travel (px) that sweeps the whole dial; with Shift for fine control. */
const DRAG_SCALE = 180;
const DRAG_SCALE_FINE = 600;

const SVG = "http://www.w3.org/2000/svg";
const ARC_RADIUS = 38;

/** Main and sub text of a value. */
export type Formatted = readonly [main: string, sub: string];
export type Formatter = (value: number) => Formatted;

/** The descriptor fields the knob reads (a subset of the device's `ParamDescriptor`). */
export interface KnobParams {
  id: string;
  name?: string | undefined;
  min: number;
  max: number;
  step: number;
  def: number;
  pot?: boolean | undefined;
  potMin?: number | undefined;
  potMax?: number | undefined;
}

// ---- numbers ---------------------------------------------------------------------------------

/** Shortest decimal text that reads back as `n`: no exponent, zero always "0". */
export function decimal(n: number): string {
  if (n === 0) return "0";
  const text = String(n);
  if (!/e/i.test(text)) return text;
  // Exponent form only for very small or very large numbers: spell the digits out instead.
  const fixed = Math.abs(n) < 1 ? n.toFixed(20) : BigInt(Math.round(n)).toString();
  return fixed.includes(".") ? fixed.replace(/0+$/, "").replace(/\.$/, "") : fixed;
}

const clamp = (v: number, a: number, b: number): number => Math.min(Math.max(v, a), b);

/** `v` limited to min..max, on the grid min + k·step, then to three decimals. */
export function snap(p: Pick<KnobParams, "min" | "max" | "step">, v: number): number {
  const limited = clamp(v, p.min, p.max);
  const onGrid = p.min + Math.round((limited - p.min) / p.step) * p.step;
  return Math.round(onGrid * 1000) / 1000 + 0; // + 0 turns -0 into 0
}

/** The dial's ends: the potentiometer's travel when it is given and not empty, else min..max. */
export function dialEnds(p: KnobParams): { lo: number; hi: number } {
  if (
    p.pot === true &&
    typeof p.potMin === "number" &&
    typeof p.potMax === "number" &&
    p.potMin !== p.potMax
  ) {
    return { lo: p.potMin, hi: p.potMax };
  }
  return { lo: p.min, hi: p.max };
}

/** Position of `v` along the dial, 0 at `lo` and 1 at `hi`, limited to 0..1. */
export function frac(lo: number, hi: number, v: number): number {
  if (hi === lo) return 0;
  return clamp((v - lo) / (hi - lo), 0, 1);
}

/** +1 when the dial runs upward, −1 when it runs downward. */
export const dir = (lo: number, hi: number): 1 | -1 => (hi >= lo ? 1 : -1);

/** `v` limited to the dial's span, whichever way it runs. */
export const inDial = (lo: number, hi: number, v: number): number =>
  clamp(v, Math.min(lo, hi), Math.max(lo, hi));

/** Steps of one PageUp / PageDown: a tenth of the dial, at least one step. */
export const pageSteps = (lo: number, hi: number, step: number): number =>
  Math.max(1, Math.round(Math.abs(hi - lo) / step / 10));

// ---- geometry --------------------------------------------------------------------------------

const two = (n: number): string => (Math.round(n * 100) / 100 + 0).toFixed(2);

/** The point at fraction `f` of the sweep and radius `r`, in the 100 × 100 view box. */
export function dialPoint(f: number, r: number): { x: number; y: number } {
  const a = ((135 + 270 * f) * Math.PI) / 180;
  return { x: 50 + r * Math.cos(a), y: 50 + r * Math.sin(a) };
}

/** SVG path of the arc from fraction `t` to fraction `e`, coordinates to two decimals. */
export function arcPath(t: number, e: number): string {
  let from = t;
  let to = e;
  if (to < from) [from, to] = [to, from];
  to = Math.max(to, from + 0.002);
  const a = dialPoint(from, ARC_RADIUS);
  const b = dialPoint(to, ARC_RADIUS);
  const large = (to - from) * 270 > 180 ? 1 : 0;
  return `M${two(a.x)} ${two(a.y)} A${ARC_RADIUS} ${ARC_RADIUS} 0 ${large} 1 ${two(b.x)} ${two(b.y)}`;
}

/** Where the value arc starts: at zero when the dial holds zero strictly inside, else at `lo`. */
export function arcStart(lo: number, hi: number): number {
  return Math.min(lo, hi) < 0 && Math.max(lo, hi) > 0 ? frac(lo, hi, 0) : 0;
}

/** A radial line at fraction `f` from radius `r1` to `r2`, as line attributes. */
export function tick(f: number, r1: number, r2: number): Record<"x1" | "y1" | "x2" | "y2", string> {
  const a = dialPoint(f, r1);
  const b = dialPoint(f, r2);
  return { x1: two(a.x), y1: two(a.y), x2: two(b.x), y2: two(b.y) };
}

// ---- formatters ------------------------------------------------------------------------------

/** The band a BAND value (per cent) stands for: open from 94.99 up, else its edges in Hz. */
export function bandEdges(v: number): { open: true } | { open: false; lo: number; hi: number } {
  const e = v / 100;
  if (e >= 0.95 - 0.0001) return { open: true };
  const w = 400 * Math.pow(10000 / 400, e / 0.95);
  let lo = 800 - w / 2;
  let hi = 800 + w / 2;
  if (lo < 150) {
    lo = 150;
    hi = 150 + w;
  }
  return { open: false, lo: Math.round(lo), hi: Math.round(hi) };
}

/** A frequency in kilo form from 1000 Hz up ("2.3k"), else its plain number. */
export function kilo(t: number): string {
  return t >= 1000 ? `${(Math.round(t / 100) / 10).toFixed(1)}k` : decimal(t);
}

const plus = (v: number): string => `+${decimal(v)}`;

/** The main and sub text of a parameter's value, chosen by its id. */
export function formatterFor(id: string): Formatter {
  switch (id) {
    case "off":
      return (v) => [v > 0 ? plus(v) : decimal(v), "dB"];
    case "floor":
      return (v) => [decimal(v), "dB"];
    case "bw":
      return (v) => {
        const band = bandEdges(v);
        return band.open ? [translate("open"), ""] : [kilo(band.hi), `${band.lo}–${band.hi}`];
      };
    case "hfRel":
      return (v) => [v === 0 ? "0" : `-${decimal(v)}`, "dB"];
    case "hfPres":
    case "vol":
      return (v) => [plus(v), "dB"];
    case "reso":
      return (v) => [decimal(v), "/10"];
    default:
      return (v) => [decimal(v), ""];
  }
}

/** The knob's label: the dictionary's "p_" + id, else the device's name in upper case. */
export function knobLabel(p: Pick<KnobParams, "id" | "name">): string {
  const known = translate(`p_${p.id}`);
  if (known !== "") return known;
  if (typeof p.name !== "string" || p.name === "") {
    throw new Error(`parameter ${p.id} has neither a label nor a name`);
  }
  return p.name.toUpperCase();
}

// ---- the knob --------------------------------------------------------------------------------

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** Sets an attribute only when it changes: every status renders every knob. */
function write(node: Element, name: string, value: string): void {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function svg(tag: string, attrs: Readonly<Record<string, string>>): SVGElement {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

export class Knob {
  readonly p: KnobParams;
  readonly onSet: (value: number) => void;
  readonly fmt: Formatter;
  value: number;
  readonly lo: number;
  readonly hi: number;
  locked = false;
  /**
   * Time of the last local change. No change yet counts as long ago, so that a first status
   * soon after the page opened is not taken for a stale one.
   */
  lastLocal = Number.NEGATIVE_INFINITY;
  sendTimer: ReturnType<typeof setTimeout> | null = null;
  lastSent: number | undefined = undefined;

  readonly root: HTMLDivElement;
  readonly dial: HTMLDivElement;
  readonly valArc: SVGElement;
  readonly pointer: SVGElement;
  readonly text: SVGElement;
  readonly sub: SVGElement;
  readonly pick: HTMLDivElement;

  private readonly label: string;
  private readonly now: () => number;
  private drag: { y: number; start: number; pointer: number } | null = null;

  constructor(
    p: KnobParams | ParamDescriptor,
    onSet: (value: number) => void,
    fmt: Formatter,
    now: () => number = () => performance.now(),
  ) {
    this.p = p as KnobParams;
    this.onSet = onSet;
    this.fmt = fmt;
    this.now = now;
    this.value = this.p.def;
    ({ lo: this.lo, hi: this.hi } = dialEnds(this.p));
    this.label = knobLabel(this.p);
    const pot = this.p.pot === true;

    this.root = el("div", pot ? "knob pot" : "knob");
    const name = el("div", "kname", this.label);
    if (pot) name.append(el("span", "badge", "POT"));

    this.dial = el("div", "kdial");
    this.dial.tabIndex = 0;
    this.dial.setAttribute("role", "slider");
    this.dial.setAttribute("aria-label", this.label);
    this.dial.setAttribute("aria-valuemin", decimal(this.p.min));
    this.dial.setAttribute("aria-valuemax", decimal(this.p.max));
    const graphic = svg("svg", { viewBox: "0 0 100 100", "aria-hidden": "true" });
    const defFrac = frac(this.lo, this.hi, this.p.def);
    this.valArc = svg("path", { class: "kval" });
    this.pointer = svg("line", { class: "kptr" });
    this.text = svg("text", { class: "ktext", x: "50", y: "52" });
    this.sub = svg("text", { class: "ksub", x: "50", y: "64" });
    graphic.append(
      svg("path", { class: "ktrack", d: arcPath(0, 1) }),
      svg("line", { class: "kend", ...tick(0, 44, 49) }),
      svg("line", { class: "kend", ...tick(1, 44, 49) }),
      svg("line", { class: "kdef", ...tick(defFrac, 44, 48) }),
      this.valArc,
      svg("circle", { class: "kcap", cx: "50", cy: "50", r: "27" }),
      this.pointer,
      this.text,
      this.sub,
    );
    this.dial.append(graphic);

    const range = el("div", "krange");
    range.append(el("span", "", this.fmt(this.lo)[0]), el("span", "", this.fmt(this.hi)[0]));

    const steps = el("div", "kpm");
    const minus = el("button", "", "\u2212");
    const plusButton = el("button", "", "+");
    minus.type = "button";
    plusButton.type = "button";
    minus.setAttribute("aria-label", `${this.label} \u2212`);
    plusButton.setAttribute("aria-label", `${this.label} +`);
    minus.addEventListener("click", () => this.nudge(-1));
    plusButton.addEventListener("click", () => this.nudge(1));
    steps.append(minus, plusButton);

    this.pick = el("div", "kpick", translate("pickup"));
    this.root.append(name, this.dial, range, steps, this.pick);
    this.bindDial();
    this.render();
  }

  snap(v: number): number {
    return snap(this.p, v);
  }
  frac(v: number): number {
    return frac(this.lo, this.hi, v);
  }
  dir(): 1 | -1 {
    return dir(this.lo, this.hi);
  }
  inDial(v: number): number {
    return inDial(this.lo, this.hi, v);
  }

  /** A change made on the page: shown at once, sent at once or at the end of the window. */
  setLocal(v: number): void {
    const next = this.snap(v);
    if (next === this.value) return;
    this.value = next;
    this.lastLocal = this.now();
    this.render();
    if (this.sendTimer !== null) return;
    this.flush();
    this.sendTimer = setTimeout(() => {
      this.sendTimer = null;
      this.flush();
    }, SEND_WINDOW_MS);
  }

  /** Sends the value when it differs from the one last sent or adopted. */
  flush(): void {
    if (this.value === this.lastSent) return;
    this.lastSent = this.value;
    this.onSet(this.value);
  }

  /** `k` steps toward `hi` (negative: toward `lo`). */
  nudge(k: number): void {
    if (this.locked) return;
    this.setLocal(this.value + k * this.dir() * this.p.step);
  }

  /** Follows the device's value unless the user changed it within the hold-off. */
  update(v: number, locked: boolean, picking: boolean): void {
    if (this.now() - this.lastLocal > HOLD_OFF_MS && this.sendTimer === null) {
      this.value = v;
      this.lastSent = v;
    }
    this.locked = locked;
    this.root.classList.toggle("locked", locked);
    const title = locked ? translate("potOwned") : "";
    if (this.dial.title !== title) this.dial.title = title;
    this.root.classList.toggle("picking", picking);
    this.render();
  }

  /** Writes the value into the graphic, the texts and the slider's attributes. */
  render(): void {
    const f = this.frac(this.value);
    write(this.valArc, "d", arcPath(arcStart(this.lo, this.hi), f));
    for (const [k, v] of Object.entries(tick(f, 14, 25))) write(this.pointer, k, v);
    const [main, sub] = this.fmt(this.value);
    if (this.text.textContent !== main) this.text.textContent = main;
    if (this.sub.textContent !== sub) this.sub.textContent = sub;
    write(this.dial, "aria-valuenow", decimal(this.value));
    write(this.dial, "aria-valuetext", sub === "" ? main : `${main} ${sub}`);
  }

  private bindDial(): void {
    const d = this.dial;
    d.addEventListener("pointerdown", (e) => {
      if (this.locked) return;
      e.preventDefault();
      this.drag = { y: e.clientY, start: this.value, pointer: e.pointerId };
      // Capture can fail for a pointer that is already gone; the drag then ends on its own.
      try {
        d.setPointerCapture(e.pointerId);
      } catch {
        /* ignored */
      }
      d.classList.add("drag");
      d.focus();
    });
    d.addEventListener("pointermove", (e) => {
      const drag = this.drag;
      if (drag === null || e.pointerId !== drag.pointer) return;
      const scale = e.shiftKey ? DRAG_SCALE_FINE : DRAG_SCALE;
      const moved = ((drag.y - e.clientY) / scale) * (this.hi - this.lo);
      this.setLocal(this.inDial(this.inDial(drag.start) + moved));
    });
    const end = (e: PointerEvent): void => {
      if (this.drag === null || e.pointerId !== this.drag.pointer) return;
      this.drag = null;
      d.classList.remove("drag");
    };
    d.addEventListener("pointerup", end);
    d.addEventListener("pointercancel", end);
    d.addEventListener(
      "wheel",
      (e) => {
        if (this.locked) return;
        e.preventDefault();
        this.nudge(e.deltaY < 0 ? 1 : -1);
      },
      { passive: false },
    );
    d.addEventListener("dblclick", () => {
      if (!this.locked) this.setLocal(this.p.def);
    });
    d.addEventListener("keydown", (e) => {
      if (this.locked) return;
      const page = pageSteps(this.lo, this.hi, this.p.step);
      switch (e.key) {
        case "ArrowUp":
        case "ArrowRight":
          this.nudge(1);
          break;
        case "ArrowDown":
        case "ArrowLeft":
          this.nudge(-1);
          break;
        case "PageUp":
          this.nudge(page);
          break;
        case "PageDown":
          this.nudge(-page);
          break;
        case "Home":
          this.setLocal(this.lo);
          break;
        case "End":
          this.setLocal(this.hi);
          break;
        default:
          return;
      }
      e.preventDefault();
    });
  }
}
