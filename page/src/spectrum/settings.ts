// The spectrum tools' choices as the page's local storage keeps them across restarts. The
// picture's freeze is not among them: a restart has no picture left to hold.
import { pageSettings, type Settings } from "../storage";
import { AVERAGE_FRAMES } from "./tracks";

/** Where the choices are kept; reading a key never set gives "". */
export type Store = Settings;

export interface ToolChoices {
  peaks: boolean;
  /** Frames averaged, one of AVERAGE_FRAMES (1: off). */
  average: number;
  waterfall: boolean;
}

export const PEAK_KEY = "vl.specPeak";
export const AVERAGE_KEY = "vl.specAvg";
export const WATERFALL_KEY = "vl.specWater";

/** The choices kept in `store`; anything unreadable is the default (all off). */
export function readChoices(store: Store): ToolChoices {
  const frames = Number(store.read(AVERAGE_KEY));
  return {
    peaks: store.read(PEAK_KEY) === "1",
    average: (AVERAGE_FRAMES as readonly number[]).includes(frames) ? frames : 1,
    waterfall: store.read(WATERFALL_KEY) === "1",
  };
}

export function writeChoices(store: Store, c: ToolChoices): void {
  store.write(PEAK_KEY, c.peaks ? "1" : "0");
  store.write(AVERAGE_KEY, String(c.average));
  store.write(WATERFALL_KEY, c.waterfall ? "1" : "0");
}

export const pageStore: Store = pageSettings;
