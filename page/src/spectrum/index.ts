// The spectrum: its view on the panel's canvas and the tool row under it.
export { BOTTOM_LEVEL, labelY, plotArea, scales, type SpectrumRecord, TOP_HZ, TOP_LEVEL } from "./geometry";
export type { CaptionFacts } from "./snapshot";
export { SpectrumTools, type SpectrumToolsHost } from "./tools";
export { SpectrumView } from "./view";
