// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  arcPath,
  arcStart,
  bandEdges,
  decimal,
  dialEnds,
  dialPoint,
  formatterFor,
  kilo,
  Knob,
  type KnobParams,
  pageSteps,
  snap,
} from "./knob";

describe("snap", () => {
  const grid = { min: -20, max: 10, step: 0.5 };
  it.each([
    { p: grid, v: 3.26, want: 3.5 },
    { p: grid, v: 3.24, want: 3 },
    { p: grid, v: 3.25, want: 3.5 }, // halves upward
    { p: grid, v: -25, want: -20 },
    { p: grid, v: 11, want: 10 },
    { p: { min: 0, max: 1, step: 0.1 }, v: 0.3, want: 0.3 }, // 3 × 0.1 is not 0.3 in binary
    { p: { min: 0, max: 1, step: 0.001 }, v: 0.0005, want: 0.001 },
    { p: { min: -5, max: 5, step: 1 }, v: -2.5, want: -2 },
    { p: { min: 0.5, max: 10, step: 2 }, v: 3.4, want: 2.5 }, // the grid starts at min
    { p: { min: -1, max: 1, step: 1 }, v: -0.2, want: 0 },
  ])("$v on $p.min..$p.max by $p.step gives $want", ({ p, v, want }) => {
    const got = snap(p, v);
    expect(got).toBe(want);
    expect(Object.is(got, -0)).toBe(false);
  });
});

describe("decimal", () => {
  it.each([
    { n: 0, want: "0" },
    { n: -0, want: "0" },
    { n: 12, want: "12" },
    { n: -2.5, want: "-2.5" },
    { n: 0.1 + 0.2, want: "0.30000000000000004" },
    { n: 1e-7, want: "0.0000001" },
    { n: 1e21, want: "1000000000000000000000" },
  ])("$n is written $want", ({ n, want }) => expect(decimal(n)).toBe(want));
});

describe("band edges and the kilo form", () => {
  it.each([
    { v: 0, band: "600–1000", main: "1.0k" },
    { v: 20, band: "406–1194", main: "1.2k" },
    { v: 50, band: "150–2327", main: "2.3k" },
    { v: 90, band: "150–8592", main: "8.6k" },
    { v: 94.98, band: "150–10143", main: "10.1k" },
    { v: 94.99, band: null, main: "OPEN" },
    { v: 95, band: null, main: "OPEN" },
    { v: 100, band: null, main: "OPEN" },
  ])("$v % is $main", ({ v, band, main }) => {
    const edges = bandEdges(v);
    expect(edges.open ? null : `${edges.lo}–${edges.hi}`).toBe(band === null ? null : band);
    expect(formatterFor("bw")(v)).toEqual([main, band ?? ""]);
  });

  it.each([
    { t: 999, want: "999" },
    { t: 1000, want: "1.0k" },
    { t: 1049, want: "1.0k" },
    { t: 1050, want: "1.1k" }, // halves upward
    { t: 12345, want: "12.3k" },
    { t: 150.5, want: "150.5" },
  ])("kilo form of $t is $want", ({ t, want }) => expect(kilo(t)).toBe(want));
});

describe("formatterFor", () => {
  it.each([
    { id: "off", v: 3, want: ["+3", "dB"] },
    { id: "off", v: 0, want: ["0", "dB"] },
    { id: "off", v: -2.5, want: ["-2.5", "dB"] },
    { id: "floor", v: -12, want: ["-12", "dB"] },
    { id: "hfRel", v: 0, want: ["0", "dB"] },
    { id: "hfRel", v: 6, want: ["-6", "dB"] },
    { id: "hfPres", v: 1.5, want: ["+1.5", "dB"] },
    { id: "vol", v: 0, want: ["+0", "dB"] },
    { id: "reso", v: 7, want: ["7", "/10"] },
    { id: "gate", v: 1.25, want: ["1.25", ""] },
  ])("$id at $v shows $want", ({ id, v, want }) => expect(formatterFor(id)(v)).toEqual(want));
});

describe("dial geometry", () => {
  it("draws the track from the lower left over the top to the lower right", () => {
    expect(arcPath(0, 1)).toBe("M23.13 76.87 A38 38 0 1 1 76.87 76.87");
  });

  it.each([
    { t: 0, e: 0.5, want: "M23.13 76.87 A38 38 0 0 1 50.00 12.00" }, // 135° exactly: not large
    { t: 0.5, e: 0, want: "M23.13 76.87 A38 38 0 0 1 50.00 12.00" }, // swapped
    { t: 0, e: 0.7, want: `M23.13 76.87 A38 38 0 1 1 ${xy(0.7)}` },
    { t: 0.25, e: 0.25, want: `M${xy(0.25)} A38 38 0 0 1 ${xy(0.252)}` }, // never empty
  ])("arc $t → $e", ({ t, e, want }) => expect(arcPath(t, e)).toBe(want));

  it.each([
    { lo: -20, hi: 10, want: 2 / 3 }, // zero strictly inside: the arc starts there
    { lo: 0, hi: 10, want: 0 },
    { lo: -10, hi: 0, want: 0 },
    { lo: 10, hi: -10, want: 0.5 },
    { lo: 10, hi: 0, want: 0 },
  ])("value arc of $lo..$hi starts at $want", ({ lo, hi, want }) =>
    expect(arcStart(lo, hi)).toBeCloseTo(want, 12),
  );

  it.each([
    { lo: -20, hi: 10, step: 0.5, want: 6 },
    { lo: 0, hi: 25, step: 1, want: 3 }, // 2.5 rounds upward
    { lo: 0, hi: 24, step: 1, want: 2 },
    { lo: 0, hi: 3, step: 1, want: 1 }, // at least one step
    { lo: 10, hi: 0, step: 1, want: 1 },
  ])("PageUp on $lo..$hi by $step moves $want steps", ({ lo, hi, step, want }) =>
    expect(pageSteps(lo, hi, step)).toBe(want),
  );

  const base = { id: "x", min: 0, max: 20, step: 1, def: 5 };
  it.each([
    { p: { ...base }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: true, potMin: 10, potMax: 0 }, want: { lo: 10, hi: 0 } },
    { p: { ...base, pot: true, potMin: 4, potMax: 4 }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: false, potMin: 10, potMax: 0 }, want: { lo: 0, hi: 20 } },
    { p: { ...base, pot: true, potMin: 3 }, want: { lo: 0, hi: 20 } },
  ])("dial ends of $p", ({ p, want }) => expect(dialEnds(p)).toEqual(want));
});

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
  afterEach(() => vi.useRealTimers());

  it("builds its elements in document order with the slider's attributes", () => {
    const { knob } = make({ pot: true, potMin: 10, potMax: -10 });
    expect(Array.from(knob.root.children, (c) => c.className)).toEqual([
      "kname",
      "kdial",
      "krange",
      "kpm",
      "kpick",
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
