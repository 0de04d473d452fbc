// Entry point of the control page. The desktop shell places its bridge in the page before this
// script runs; its presence is how the page tells the desktop from an ordinary browser.
import { initLanguage, setupLanguageSelects } from "./language";
import { initLog } from "./log";
import { applyTexts } from "./texts";

declare global {
  interface Window {
    __VELMORA_IPC__?: unknown;
  }
}

export const isDesktop = (): boolean => window.__VELMORA_IPC__ !== undefined;

initLanguage();
setupLanguageSelects();
applyTexts();
initLog();
