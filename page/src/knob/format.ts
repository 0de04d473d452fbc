// What a knob says: the main and sub text of a value, chosen by the parameter's id, and the
// knob's label. Texts come through the dictionary; no DOM here.
import { translate } from "../texts";
import { bandEdges, decimal, kilo, type KnobParams } from "./numbers";

/** Main and sub text of a value. */
export type Formatted = readonly [main: string, sub: string];
export type Formatter = (value: number) => Formatted;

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
