// Entry point of the control page. The desktop shell places its bridge in the page before this
// script runs; its presence is how the page tells the desktop from an ordinary browser.

declare global {
  interface Window {
    __VELMORA_IPC__?: unknown;
  }
}

export const isDesktop = (): boolean => window.__VELMORA_IPC__ !== undefined;

const kind = document.getElementById("host_kind");
if (kind) kind.textContent = isDesktop() ? "desktop" : "browser";
