// @vitest-environment happy-dom
// The view's pace: records, cursor moves and tool changes within one display frame make one draw,
// with the last record; every record still counts for the averages. The drawing itself is the
// browser tests' (a canvas needs a real engine); here a context that draws nothing stands in.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { record } from "./testing";
import { SpectrumView } from "./view";

/** A 2-D context that takes every call and draws nothing. */
function silentContext(): CanvasRenderingContext2D {
  return new Proxy({} as CanvasRenderingContext2D, {
    get: (target, key) =>
      key in target ? target[key as keyof typeof target] : () => ({ data: new Uint8ClampedArray(4) }),
    set: (target, key, value) => Reflect.set(target, key, value),
  });
}

let view: SpectrumView;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => silentContext() as never);
  view = new SpectrumView(document.createElement("canvas"));
  view.resized(600, 190); // laid out: draws at once
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("at most one draw per display frame", () => {
  it.each([
    {
      name: "three records",
      act: (v: SpectrumView) => {
        for (const n of [20, 30, 40]) v.set(record([n], [n]));
      },
    },
    {
      name: "a record, a cursor move and a tool change",
      act: (v: SpectrumView) => {
        v.set(record([20], [40]));
        v.cursor = 3;
        v.holdPeaks(true);
        v.set(record([25], [40]));
      },
    },
    {
      name: "a thousand records",
      act: (v: SpectrumView) => {
        for (let n = 0; n < 1000; n += 1) v.set(record([n % 100], [40]));
      },
    },
  ])("$name within a frame: one draw, at the frame", ({ act }) => {
    const before = view.draws;
    act(view);
    expect(view.draws).toBe(before);
    vi.advanceTimersToNextFrame();
    expect(view.draws).toBe(before + 1);
    vi.advanceTimersToNextFrame();
    expect(view.draws).toBe(before + 1); // nothing new, nothing drawn
  });

  it("shows the last record of the frame, and every record moved the average on", () => {
    view.average(2);
    vi.advanceTimersToNextFrame();
    for (const n of [20, 60, 100]) view.set(record([n], [n]));
    vi.advanceTimersToNextFrame();
    expect(Array.from(view.data?.out ?? [])).toEqual([100]);
    // Halfway each frame: 20, then 40, then 70.
    expect(Array.from(view.tracks.out ?? [])).toEqual([70]);
  });

  it("a frozen view draws nothing for new records, and draws the latest once when it thaws", () => {
    view.set(record([20], [20]));
    vi.advanceTimersToNextFrame();
    view.freeze(true);
    vi.advanceTimersToNextFrame();
    const frozen = view.draws;
    for (const n of [30, 40, 50]) view.set(record([n], [n]));
    vi.advanceTimersToNextFrame();
    expect(view.draws).toBe(frozen);
    view.freeze(false);
    vi.advanceTimersToNextFrame();
    expect(view.draws).toBe(frozen + 1);
    expect(Array.from(view.data?.out ?? [])).toEqual([50]);
  });
});
