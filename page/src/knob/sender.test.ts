import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOLD_OFF_MS, SEND_WINDOW_MS, SendWindow, type SendTimers } from "./sender";

describe("SendWindow", () => {
  let now = 10_000;
  const timers: SendTimers = {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => now,
  };
  const make = (initial = 0): { w: SendWindow; sent: number[] } => {
    const sent: number[] = [];
    return { w: new SendWindow(initial, (v) => sent.push(v), timers), sent };
  };

  beforeEach(() => {
    vi.useFakeTimers();
    now = 10_000;
  });
  afterEach(() => vi.useRealTimers());

  it("sends the first change at once and the latest at the end of the window", () => {
    const { w, sent } = make();
    for (const v of [1, 2, 3]) expect(w.change(v)).toBe(true);
    expect(sent).toEqual([1]);
    expect(w.open).toBe(true);
    vi.advanceTimersByTime(SEND_WINDOW_MS - 1);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1, 3]);
    expect(w.open).toBe(false);
    w.change(4); // a new window goes at once
    expect(sent).toEqual([1, 3, 4]);
  });

  it("takes the shown value for no change; a window ending on the value sent sends nothing", () => {
    const { w, sent } = make(2);
    expect(w.change(2)).toBe(false);
    w.change(3);
    w.change(2);
    w.change(3);
    vi.advanceTimersByTime(SEND_WINDOW_MS);
    expect(sent).toEqual([3]);
  });

  it.each([
    { name: "no change yet: adopted", since: null, open: false, adopted: true },
    { name: "within the hold-off", since: HOLD_OFF_MS, open: false, adopted: false },
    { name: "after the hold-off", since: HOLD_OFF_MS + 1, open: false, adopted: true },
    { name: "with a window open, however old the change", since: 5e3, open: true, adopted: false },
  ])("a device value $name", ({ since, open, adopted }) => {
    const { w } = make();
    if (since !== null) {
      w.change(1);
      if (!open) vi.advanceTimersByTime(SEND_WINDOW_MS);
      now += since;
    }
    expect(w.follow(7)).toBe(adopted);
    expect(w.value).toBe(adopted ? 7 : 1);
    expect(w.behind).toBe(!adopted);
  });

  it("an adopted device value is not sent back at the end of a window", () => {
    const { w, sent } = make();
    w.follow(5);
    expect(w.lastSent).toBe(5);
    w.change(6);
    w.change(5);
    vi.advanceTimersByTime(SEND_WINDOW_MS);
    now += HOLD_OFF_MS + 1;
    expect(sent).toEqual([6, 5]);
    expect(w.follow(9)).toBe(true);
    expect(w.behind).toBe(false);
  });
});
