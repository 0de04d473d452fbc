// How the user turns a knob: vertical drag (finer with Shift), wheel, double-click for the
// default, keys and the two step buttons. Everything ends in `setLocal` or `nudge` of the owner;
// nothing here renders or sends.
import { pageSteps } from "./numbers";

/** Pointer travel (px) that sweeps the whole dial; with Shift for fine control. */
const DRAG_SCALE = 180;
const DRAG_SCALE_FINE = 600;

/** What input handling needs of its knob. */
export interface KnobControl {
  readonly lo: number;
  readonly hi: number;
  readonly def: number;
  readonly step: number;
  readonly locked: boolean;
  readonly value: number;
  /** `v` limited to the dial's span. */
  inDial(v: number): number;
  setLocal(v: number): void;
  /** `k` steps toward `hi` (negative: toward `lo`). */
  nudge(k: number): void;
}

/**
 * The steps one wheel event turns a knob: +1 for a scroll up, -1 for a scroll down, 0 for one
 * without vertical movement (a sideways swipe, Shift+wheel), which is not meant for the knob.
 */
export function wheelStep(deltaY: number): -1 | 0 | 1 {
  if (deltaY < 0) return 1;
  if (deltaY > 0) return -1;
  return 0;
}

/** Binds the inputs of `dial` and the step buttons to `knob`. */
export function bindKnobInput(
  knob: KnobControl,
  dial: HTMLElement,
  minus: HTMLElement,
  plus: HTMLElement,
): void {
  minus.addEventListener("click", () => knob.nudge(-1));
  plus.addEventListener("click", () => knob.nudge(1));

  let drag: { y: number; start: number; pointer: number } | null = null;
  dial.addEventListener("pointerdown", (e) => {
    if (knob.locked) return;
    e.preventDefault();
    drag = { y: e.clientY, start: knob.value, pointer: e.pointerId };
    // Capture can fail for a pointer that is already gone; the drag then ends on its own.
    try {
      dial.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    dial.classList.add("drag");
    dial.focus();
  });
  // A drag begun before the knob was locked runs on until release.
  dial.addEventListener("pointermove", (e) => {
    if (drag === null || e.pointerId !== drag.pointer) return;
    const scale = e.shiftKey ? DRAG_SCALE_FINE : DRAG_SCALE;
    const moved = ((drag.y - e.clientY) / scale) * (knob.hi - knob.lo);
    knob.setLocal(knob.inDial(knob.inDial(drag.start) + moved));
  });
  const end = (e: PointerEvent): void => {
    if (drag === null || e.pointerId !== drag.pointer) return;
    drag = null;
    dial.classList.remove("drag");
  };
  dial.addEventListener("pointerup", end);
  dial.addEventListener("pointercancel", end);
  dial.addEventListener(
    "wheel",
    (e) => {
      if (knob.locked) return;
      const step = wheelStep(e.deltaY);
      // A sideways scroll keeps its default, as anywhere else on the page: whatever can scroll
      // sideways under the dial still does.
      if (step === 0) return;
      e.preventDefault();
      knob.nudge(step);
    },
    { passive: false },
  );
  dial.addEventListener("dblclick", () => {
    if (!knob.locked) knob.setLocal(knob.def);
  });
  dial.addEventListener("keydown", (e) => {
    if (knob.locked) return;
    const page = pageSteps(knob.lo, knob.hi, knob.step);
    switch (e.key) {
      case "ArrowUp":
      case "ArrowRight":
        knob.nudge(1);
        break;
      case "ArrowDown":
      case "ArrowLeft":
        knob.nudge(-1);
        break;
      case "PageUp":
        knob.nudge(page);
        break;
      case "PageDown":
        knob.nudge(-page);
        break;
      case "Home":
        knob.setLocal(knob.lo);
        break;
      case "End":
        knob.setLocal(knob.hi);
        break;
      default:
        return;
    }
    e.preventDefault();
  });
}
