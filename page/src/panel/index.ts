// The main panel: `createPanel()` once at start-up, then `attach` each session.
export { createPanel, DEFAULT_BIN_HZ, failureLine, Panel, type PanelSession } from "./panel";
