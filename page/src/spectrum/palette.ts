// The spectrum's colours, from the page's theme (style.css): the LCD ground, teal and amber.

export const FONT = "ui-monospace, Menlo, Consolas, monospace";
export const LCD = "#0E1012";
export const LABEL = "#8B9097";
export const GRID = "#23272C";
export const BAND = "rgba(240,162,56,0.08)";
export const BAND_EDGE = "rgba(240,162,56,0.45)";
export const OUT_FILL = "rgba(240,162,56,0.22)";
export const OUT_LINE = "#F0A238";
export const IN_LINE = "#8B9097";
export const THRESHOLD = "#56B8AE";
/** The held peaks: the output's amber at its lightest, so the line reads as the output's. */
export const PEAK_LINE = "#FFD08A";
export const CURSOR_LINE = "rgba(232,230,225,0.7)";
/** How strongly the waterfall's colours show over the LCD ground: the curves stay the brightest
 * things on it. */
export const WATERFALL_ALPHA = 0.65;

/**
 * The waterfall's colours from quiet to loud: the LCD ground through a deep blue and a dark teal
 * to the output's amber and on to near white. Each is lighter than the one before, and stays so
 * for red-green colour blindness, so a level reads from lightness alone.
 */
export const RAMP: readonly (readonly [number, number, number])[] = [
  [0x0e, 0x10, 0x12],
  [0x1a, 0x3b, 0x5c],
  [0x2a, 0x7d, 0x8c],
  [0xf0, 0xa2, 0x38],
  [0xff, 0xd0, 0x8a],
  [0xff, 0xf6, 0xe8],
];
