// The knob's elements and their rendering: built once from the descriptor, then written from a
// state. Only what differs is written, since statuses come many times a second.
import { translate } from "../texts";
import type { Formatter } from "./format";
import { arcPath, arcStart, decimal, frac, tick, type KnobParams } from "./numbers";

const SVG = "http://www.w3.org/2000/svg";

/** What the view shows. */
export interface KnobState {
  value: number;
  locked: boolean;
  picking: boolean;
}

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

/** Sets an attribute only when it changes; null removes it. */
function write(node: Element, name: string, value: string | null): void {
  if (node.getAttribute(name) === value) return;
  if (value === null) node.removeAttribute(name);
  else node.setAttribute(name, value);
}

/** Numbers the views, so that each one's description elements get ids of their own. */
let made = 0;

function svg(tag: string, attrs: Readonly<Record<string, string>>): SVGElement {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

export class KnobView {
  readonly root: HTMLDivElement;
  readonly dial: HTMLDivElement;
  readonly valArc: SVGElement;
  readonly pointer: SVGElement;
  readonly text: SVGElement;
  readonly sub: SVGElement;
  readonly pick: HTMLDivElement;
  readonly minus: HTMLButtonElement;
  readonly plus: HTMLButtonElement;
  /** Why a locked knob takes no input, for assistive technology: never shown, only referred to. */
  readonly why: HTMLSpanElement;

  private readonly lo: number;
  private readonly hi: number;
  private readonly fmt: Formatter;

  /** Builds the elements of parameter `p` on a dial from `lo` to `hi`, labelled `label`. */
  constructor(p: KnobParams, label: string, fmt: Formatter, lo: number, hi: number) {
    this.lo = lo;
    this.hi = hi;
    this.fmt = fmt;
    const pot = p.pot === true;

    this.root = el("div", pot ? "knob pot" : "knob");
    const name = el("div", "kname", label);
    if (pot) name.append(el("span", "badge", "POT"));

    this.dial = el("div", "kdial");
    this.dial.tabIndex = 0;
    this.dial.setAttribute("role", "slider");
    this.dial.setAttribute("aria-label", label);
    this.dial.setAttribute("aria-valuemin", decimal(p.min));
    this.dial.setAttribute("aria-valuemax", decimal(p.max));
    const graphic = svg("svg", { viewBox: "0 0 100 100", "aria-hidden": "true" });
    this.valArc = svg("path", { class: "kval" });
    this.pointer = svg("line", { class: "kptr" });
    this.text = svg("text", { class: "ktext", x: "50", y: "52" });
    this.sub = svg("text", { class: "ksub", x: "50", y: "64" });
    graphic.append(
      svg("path", { class: "ktrack", d: arcPath(0, 1) }),
      svg("line", { class: "kend", ...tick(0, 44, 49) }),
      svg("line", { class: "kend", ...tick(1, 44, 49) }),
      svg("line", { class: "kdef", ...tick(frac(lo, hi, p.def), 44, 48) }),
      this.valArc,
      svg("circle", { class: "kcap", cx: "50", cy: "50", r: "27" }),
      this.pointer,
      this.text,
      this.sub,
    );
    this.dial.append(graphic);

    const range = el("div", "krange");
    range.append(el("span", "", fmt(lo)[0]), el("span", "", fmt(hi)[0]));

    const steps = el("div", "kpm");
    this.minus = el("button", "", "\u2212");
    this.plus = el("button", "", "+");
    this.minus.type = "button";
    this.plus.type = "button";
    this.minus.setAttribute("aria-label", `${label} \u2212`);
    this.plus.setAttribute("aria-label", `${label} +`);
    steps.append(this.minus, this.plus);

    made += 1;
    this.pick = el("div", "kpick", translate("pickup"));
    this.pick.id = `knob${made}-pick`;
    this.why = el("span", "kwhy");
    this.why.id = `knob${made}-why`;
    this.why.hidden = true;
    this.root.append(name, this.dial, range, steps, this.pick, this.why);
  }

  /**
   * The lock and pick-up marks, also for assistive technology: a locked knob's dial and step
   * buttons are disabled and say why, and the pick-up note describes them while it shows.
   */
  renderMarks(locked: boolean, picking: boolean): void {
    this.root.classList.toggle("locked", locked);
    const reason = locked ? translate("potOwned") : "";
    if (this.dial.title !== reason) this.dial.title = reason;
    if (this.why.textContent !== reason) this.why.textContent = reason;
    this.root.classList.toggle("picking", picking);
    const described = [locked ? this.why.id : "", picking ? this.pick.id : ""].filter(Boolean);
    const describedBy = described.length > 0 ? described.join(" ") : null;
    for (const control of [this.dial, this.minus, this.plus]) {
      write(control, "aria-disabled", locked ? "true" : null);
      write(control, "aria-describedby", describedBy);
    }
  }

  /** Writes the value into the graphic, the texts and the slider's attributes. */
  renderValue(value: number): void {
    const f = frac(this.lo, this.hi, value);
    write(this.valArc, "d", arcPath(arcStart(this.lo, this.hi), f));
    for (const [k, v] of Object.entries(tick(f, 14, 25))) write(this.pointer, k, v);
    const [main, sub] = this.fmt(value);
    if (this.text.textContent !== main) this.text.textContent = main;
    if (this.sub.textContent !== sub) this.sub.textContent = sub;
    write(this.dial, "aria-valuenow", decimal(value));
    write(this.dial, "aria-valuetext", sub === "" ? main : `${main} ${sub}`);
  }

  render(state: KnobState): void {
    this.renderMarks(state.locked, state.picking);
    this.renderValue(state.value);
  }
}
