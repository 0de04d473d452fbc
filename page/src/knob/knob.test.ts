// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { de } from "../dictionaries/de";
import { en } from "../dictionaries/en";
import { useDictionary } from "../texts";
import { formatterFor } from "./format";
import { Knob } from "./knob";
import { arcPath, dialPoint, type KnobParams } from "./numbers";

/** The text of the elements that `control`'s aria-describedby names, as a reader joins them. */
function description(knob: Knob, control: Element): string | null {
  const ids = control.getAttribute("aria-describedby");
  if (ids === null) return null;
  return ids
    .split(" ")
    .map((id) => knob.root.querySelector(`[id="${id}"]`)?.textContent ?? `(no #${id})`)
    .join(" ");
}

function xy(f: number): string {
  const { x, y } = dialPoint(f, 38);
  return `${x.toFixed(2)} ${y.toFixed(2)}`;
}

describe("Knob", () => {
  let now = 10_000;
  const clock = (): number => now;
  const make = (p: Partial<KnobParams> = {}): { knob: Knob; sent: number[] } => {
    const sent: number[] = [];
    const full: KnobParams = { id: "off", min: -20, max: 10, step: 0.5, def: 0, ...p };
    const knob = new Knob(full, (v) => sent.push(v), formatterFor(full.id), clock);
    return { knob, sent };
  };
  const key = (knob: Knob, name: string): boolean =>
    knob.dial.dispatchEvent(new KeyboardEvent("keydown", { key: name, cancelable: true }));

  beforeEach(() => {
    vi.useFakeTimers();
    now = 10_000;
  });
  afterEach(() => {
    vi.useRealTimers();
    useDictionary(en);
  });

  it("builds its elements in document order with the slider's attributes", () => {
    const { knob } = make({ pot: true, potMin: 10, potMax: -10 });
    expect(Array.from(knob.root.children, (c) => c.className)).toEqual([
      "kname",
      "kdial",
      "krange",
      "kpm",
      "kpick",
      "kwhy",
    ]);
    expect(knob.root.className).toBe("knob pot");
    expect(knob.root.querySelector(".kname")?.textContent).toBe("THRESHOLDPOT");
    const svg = knob.dial.querySelector("svg");
    expect(Array.from(svg?.children ?? [], (c) => c.getAttribute("class"))).toEqual([
      "ktrack",
      "kend",
      "kend",
      "kdef",
      "kval",
      "kcap",
      "kptr",
      "ktext",
      "ksub",
    ]);
    expect(svg?.getAttribute("aria-hidden")).toBe("true");
    const d = knob.dial;
    expect([d.tabIndex, d.getAttribute("role"), d.getAttribute("aria-label")]).toEqual([
      0,
      "slider",
      "THRESHOLD",
    ]);
    // The accessible range is the parameter's, also when the dial shows the potentiometer's.
    expect([d.getAttribute("aria-valuemin"), d.getAttribute("aria-valuemax")]).toEqual(["-20", "10"]);
    expect(d.getAttribute("aria-valuetext")).toBe("0 dB");
    expect(Array.from(knob.root.querySelectorAll(".krange span"), (s) => s.textContent)).toEqual([
      "+10",
      "-10",
    ]);
    expect(
      Array.from(knob.root.querySelectorAll(".kpm button"), (b) => [b.textContent, b.getAttribute("aria-label")]),
    ).toEqual([
      ["\u2212", "THRESHOLD \u2212"],
      ["+", "THRESHOLD +"],
    ]);
  });

  it("labels an unknown id by its name in upper case and shows its bare number", () => {
    const { knob } = make({ id: "gate", name: "Gate time", def: 2.5 });
    expect(knob.root.querySelector(".kname")?.textContent).toBe("GATE TIME");
    expect(knob.dial.getAttribute("aria-valuetext")).toBe("2.5");
  });

  it("refuses a parameter with neither a label nor a name", () => {
    expect(() => make({ id: "gate" })).toThrow(/gate/);
  });

  it("steps by keys: PageUp a tenth of the dial, Home and End to its ends", () => {
    const { knob, sent } = make();
    expect(key(knob, "PageUp")).toBe(false); // default suppressed
    expect(knob.value).toBe(3);
    vi.advanceTimersByTime(100);
    key(knob, "Home");
    expect(knob.value).toBe(-20);
    vi.advanceTimersByTime(100);
    key(knob, "End");
    expect(knob.value).toBe(10);
    vi.advanceTimersByTime(100);
    key(knob, "ArrowLeft");
    key(knob, "PageDown");
    expect(knob.value).toBe(6.5);
    expect(key(knob, "a")).toBe(true); // other keys pass through
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([3, -20, 10, 9.5, 6.5]);
  });

  it("starts the value arc at zero inside the range", () => {
    const { knob } = make({ def: 5 });
    expect(knob.valArc.getAttribute("d")).toBe(arcPath(2 / 3, 25 / 30));
    expect(knob.valArc.getAttribute("d")?.startsWith(`M${xy(2 / 3)} `)).toBe(true);
  });

  it("runs a potentiometer dial downward when its travel does", () => {
    const { knob, sent } = make({ id: "floor", min: 0, max: 10, step: 1, def: 5, pot: true, potMin: 10, potMax: 0 });
    const [minus, plus] = Array.from(knob.root.querySelectorAll<HTMLButtonElement>(".kpm button"));
    plus?.click();
    expect(knob.value).toBe(4);
    vi.advanceTimersByTime(100);
    minus?.click();
    expect(knob.value).toBe(5);
    vi.advanceTimersByTime(100);
    key(knob, "Home");
    expect(knob.value).toBe(10);
    expect(knob.frac(10)).toBe(0);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([4, 5, 10]);
  });

  it("sends the first change at once and the latest at the end of the window", () => {
    const { knob, sent } = make();
    for (let i = 0; i < 5; i += 1) knob.nudge(1);
    expect(sent).toEqual([0.5]);
    expect(knob.value).toBe(2.5);
    vi.advanceTimersByTime(79);
    expect(sent).toEqual([0.5]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([0.5, 2.5]);
    knob.nudge(1); // the next change opens a new window and goes at once
    expect(sent).toEqual([0.5, 2.5, 3]);
  });

  it("sends nothing at the end of the window when the value came back to the one sent", () => {
    const { knob, sent } = make();
    knob.nudge(1);
    knob.nudge(1);
    knob.nudge(-1);
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([0.5]);
  });

  it("follows the device except within the hold-off after a local change", () => {
    const { knob, sent } = make();
    knob.update(-4, false, false); // no local change yet: adopted at once
    expect(knob.value).toBe(-4);
    knob.nudge(1);
    vi.advanceTimersByTime(300);
    now += 300;
    knob.update(-7, false, false);
    expect(knob.value).toBe(-3.5);
    now += 400;
    knob.update(-7, false, false);
    expect(knob.value).toBe(-7);
    knob.update(1.2345, false, false); // adopted unchanged, without snapping
    expect(knob.value).toBe(1.2345);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([-3.5]);
  });

  it("adopts the first device value at once even when the page has just opened", () => {
    now = 100; // the monotonic clock starts with the page: no change yet is not a recent change
    const { knob } = make();
    knob.update(-4, false, false);
    expect(knob.value).toBe(-4);
  });

  it("keeps the user's value while a send window is open, however old the change", () => {
    const { knob } = make();
    knob.nudge(1);
    now += 1000;
    knob.update(-7, false, false);
    expect(knob.value).toBe(0.5);
  });

  it("ignores input while locked and marks the state", () => {
    const { knob, sent } = make({ pot: true });
    knob.update(2, true, true);
    expect(knob.root.classList.contains("locked")).toBe(true);
    expect(knob.root.classList.contains("picking")).toBe(true);
    expect(knob.dial.title).toBe("controlled by the potentiometer");
    expect(key(knob, "ArrowUp")).toBe(true);
    knob.dial.dispatchEvent(new MouseEvent("dblclick"));
    for (const b of knob.root.querySelectorAll<HTMLButtonElement>(".kpm button")) b.click();
    knob.dial.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, cancelable: true }));
    vi.advanceTimersByTime(100);
    expect(knob.value).toBe(2);
    expect(sent).toEqual([]);
    knob.update(2, false, false);
    expect([knob.root.className, knob.dial.title]).toEqual(["knob pot", ""]);
  });

  it("a locked knob is disabled for assistive technology and says why; unlocking clears both", () => {
    const { knob } = make({ pot: true });
    const controls = [knob.dial, ...knob.root.querySelectorAll<HTMLElement>(".kpm button")];
    const states = (): (string | null)[][] =>
      controls.map((c) => [c.getAttribute("aria-disabled"), description(knob, c)]);
    expect(states()).toEqual(Array(3).fill([null, null]));
    knob.update(2, true, false);
    expect(states()).toEqual(Array(3).fill(["true", "controlled by the potentiometer"]));
    // The reason is written in the language of the moment.
    useDictionary(de);
    knob.update(2, true, true);
    expect(states()).toEqual(Array(3).fill(["true", `${de.potOwned} turn to pick up`]));
    knob.update(2, false, true);
    expect(states()).toEqual(Array(3).fill([null, "turn to pick up"]));
    knob.update(2, false, false);
    expect(states()).toEqual(Array(3).fill([null, null]));
  });

  it("a repeated status writes nothing to a locked knob", () => {
    const { knob } = make({ pot: true });
    knob.update(2, true, true);
    const observer = new MutationObserver(() => undefined);
    // (happy-dom rewrites an unchanged class list, which a browser does not: classes not watched)
    const attributeFilter = ["aria-disabled", "aria-describedby", "title", "id", "hidden"];
    observer.observe(knob.root, { subtree: true, attributeFilter, childList: true, characterData: true });
    knob.update(2, true, true);
    const writes = observer.takeRecords();
    observer.disconnect();
    expect(writes).toEqual([]);
  });

  it.each([
    { input: "a scroll up", deltaX: 0, deltaY: -100, value: 0.5, taken: true },
    { input: "a scroll down", deltaX: 0, deltaY: 100, value: -0.5, taken: true },
    { input: "a scroll mostly sideways with some upward movement", deltaX: 90, deltaY: -3, value: 0.5, taken: true },
    { input: "a sideways swipe to the right", deltaX: 100, deltaY: 0, value: 0, taken: false },
    { input: "a sideways swipe to the left", deltaX: -100, deltaY: 0, value: 0, taken: false },
    { input: "Shift+wheel (sideways, no vertical movement)", deltaX: 0, deltaY: 0, value: 0, taken: false },
  ])("the wheel: $input", ({ deltaX, deltaY, value, taken }) => {
    const { knob, sent } = make();
    const wheel = new WheelEvent("wheel", { deltaX, deltaY, cancelable: true });
    knob.dial.dispatchEvent(wheel);
    vi.advanceTimersByTime(100);
    expect(knob.value).toBe(value);
    expect(sent).toEqual(taken ? [value] : []);
    // What the knob does not take keeps its default, so whatever scrolls sideways still does.
    expect(wheel.defaultPrevented).toBe(taken);
  });

  it("lets a drag begun before the lock run until release, and starts no new one", () => {
    const { knob, sent } = make({ id: "vol", min: 0, max: 24, step: 1, def: 6, pot: true });
    const pointer = (type: string, clientY: number): boolean =>
      knob.dial.dispatchEvent(new PointerEvent(type, { clientY, pointerId: 1, cancelable: true }));
    pointer("pointerdown", 100);
    knob.update(6, true, false); // the control source turns to POT mid-drag
    pointer("pointermove", 55); // a quarter of 180 px up: a quarter of the dial
    expect(knob.value).toBe(12);
    pointer("pointerup", 55);
    expect(knob.dial.classList.contains("drag")).toBe(false);
    expect(pointer("pointerdown", 100)).toBe(true); // not taken while locked
    pointer("pointermove", 10);
    expect(knob.value).toBe(12);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([12]);
  });

  it("draws a value outside the dial at its end and shows the true value", () => {
    const { knob } = make({ id: "floor", min: 0, max: 10, step: 1, def: 0 });
    knob.update(14, false, false);
    expect(knob.frac(knob.value)).toBe(1);
    expect(knob.valArc.getAttribute("d")).toBe(arcPath(0, 1));
    expect(knob.text.textContent).toBe("14");
  });
});
