// The parameter knob: arithmetic, texts, the send window, the view and its inputs.
export { type Formatted, type Formatter, formatterFor, knobLabel } from "./format";
export { Knob } from "./knob";
export * from "./numbers";
export { HOLD_OFF_MS, SEND_WINDOW_MS, SendWindow, type SendTimers } from "./sender";
