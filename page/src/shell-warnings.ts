// What the desktop shell could not set up for the window, told to the user in the log (the shell
// keeps each warning until the page listens, so one said before the page loaded is not lost).
import { type Events, isDesktop, listen } from "./bridge";
import { appendLog } from "./log";
import { fill, translate } from "./texts";

export type ShellWarning = Events["shell-warning"];

function show(warning: ShellWarning): void {
  if (warning.what === "network-filter")
    appendLog(fill(translate("networkFilterFailed"), { e: warning.error }), "err");
}

/** Listens for the shell's warnings; nothing to do in a browser. */
export function initShellWarnings(): void {
  if (!isDesktop()) return;
  listen("shell-warning", show).catch(() => {
    // No shell to hear from: nothing it could warn about either.
  });
}
