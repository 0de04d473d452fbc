// What applying a preset sends, skips and refuses, and what saving one keeps.
import { describe, expect, it } from "vitest";
import { currentValues, localMinute, planApply } from "./plan";

const params = [
  { id: "off", min: -20, max: 20, step: 0.5, def: 0, pot: true },
  { id: "floor", min: -40, max: 0, step: 1, def: -20, pot: true },
  { id: "vol", min: 0, max: 18, step: 0.5, def: 6 },
  { id: "reso", min: 0, max: 10, step: 1, def: 5 },
];
const status = { ctrl: "MIX", off: 0, floor: -20, vol: 6, reso: 5 };

describe("planApply", () => {
  it.each([
    {
      name: "only the values that differ, in the description's order",
      values: { reso: 7, vol: 6, off: 2.5 },
      sets: ["off=2.5", "reso=7"],
      same: ["vol"],
    },
    {
      name: "snapped to the step and limited to the range",
      values: { off: 2.3, floor: -55, vol: 40, reso: 6.6 },
      sets: ["off=2.5", "floor=-40", "vol=18", "reso=7"],
      same: [],
    },
    {
      name: "a kept value that snaps onto the device's is not sent",
      values: { vol: 6.2, reso: 4.6 },
      sets: [],
      same: ["vol", "reso"],
    },
    {
      name: "a value the device itself holds outside its described range is not sent back",
      values: { vol: 40, reso: 12 },
      sets: ["reso=10"],
      same: ["vol"],
      device: { vol: 40 },
    },
    {
      name: "a value between two steps goes to the nearer one",
      values: { vol: 0.1 + 0.2 },
      sets: ["vol=0.5"],
      same: [],
    },
  ])("$name", ({ values, sets, same, device = {} }) => {
    const plan = planApply(values, params, { ...status, ...device });
    expect(plan.sets.map((s) => `${s.key}=${s.text}`)).toEqual(sets);
    expect(plan.same).toEqual(same);
    expect(plan.undescribed).toEqual([]);
    expect(plan.locked).toEqual([]);
  });

  it("names the keys the device does not describe, or describes unusably, and sends nothing for them", () => {
    const odd = [...params, { id: "gate", min: 0, max: 1, step: 0, def: 0 }, { id: "tilt", min: 5, max: 1, step: 1 }];
    const plan = planApply({ gate: 1, bass: 3, vol: 9, tilt: 2 }, odd, status);
    expect(plan.sets.map((s) => s.key)).toEqual(["vol"]);
    expect(plan.undescribed).toEqual(["gate", "bass", "tilt"]);
  });

  it("a device without a usable list describes nothing", () => {
    expect(planApply({ vol: 9 }, "params", status)).toMatchObject({ sets: [], undescribed: ["vol"] });
  });

  it("a parameter with no value in the status is sent", () => {
    const { vol: _, ...noVol } = status;
    expect(planApply({ vol: 6 }, params, noVol).sets.map((s) => s.key)).toEqual(["vol"]);
  });

  it.each([
    ["KNOBS, a potentiometer value would change", "POT", { off: 3, vol: 9 }, ["off"]],
    ["KNOBS, the potentiometer values already match", "POT", { off: 0, floor: -20, vol: 9 }, []],
    ["KNOBS, only free parameters", "POT", { vol: 9, reso: 1 }, []],
    ["BOTH: the last control moved wins", "MIX", { off: 3, floor: -30 }, []],
    ["APP", "APP", { off: 3, floor: -30 }, []],
  ])("locked with %s", (_, ctrl, values, locked) => {
    const plan = planApply(values, params, { ...status, ctrl });
    expect(plan.locked.map((p) => p.id)).toEqual(locked);
  });
});

describe("currentValues", () => {
  it("keeps the number of every usable described parameter, nothing else", () => {
    const described = [...params, { id: "gate", min: 0, max: 1, step: 0 }, { id: "mode", min: 0, max: 1, step: 1 }];
    const s = { ...status, reso: "5", gate: 1, mode: 0, extra: 3, vol: Number.NaN };
    expect(currentValues(described, s)).toEqual({ off: 0, floor: -20, mode: 0 });
  });
});

it.each([
  [new Date(2026, 11, 4, 9, 5), "2026-12-04 09:05"],
  [new Date(2027, 0, 31, 23, 59, 59), "2027-01-31 23:59"],
])("localMinute(%s) is %s", (date, text) => {
  expect(localMinute(date)).toBe(text);
});
