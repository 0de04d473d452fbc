// The log's way out: Copy puts the shown lines on the clipboard as they are shown (times only
// when the times are on, the error mark always); Save writes every stored line, filtered or not,
// with its time, under a header naming the firmware and the connection, as a text file.
import { saveAndLog } from "./download";
import { byId } from "./dom";
import { errorText } from "./errors";
import { appendLog, logSource, logTimesShown, shownLogLines, storedLogLines } from "./log";
import { copiedText, logDate, logFileName, logFileText, logTime } from "./log-text";
import { saveNote } from "./save-note";
import { fill, translate } from "./texts";

/** How long the Copy button says "Copied". */
export const COPIED_MS = 1500;

/** The saved file's first row, in the current language; "–" for what is not known. */
export function logFileHeader(at: Date): string {
  const { link, fw } = logSource();
  return fill(translate("logFileHead"), {
    when: `${logDate(at)} ${logTime(at)}`,
    fw: fw === "" ? "–" : fw,
    link: link === "" ? "–" : link,
  });
}

// Pages without the clipboard API (an insecure http page of a device on the network) still copy,
// through a selected text area and the older copy command.
function copyByCommand(text: string): void {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    area.remove();
  }
  if (!copied) throw new Error("the browser refused the copy command");
}

async function writeClipboard(text: string): Promise<void> {
  // Absent outside secure contexts, whatever the types say.
  const clipboard = navigator.clipboard as Clipboard | undefined;
  if (clipboard) await clipboard.writeText(text);
  else copyByCommand(text);
}

let copiedTimer: ReturnType<typeof setTimeout> | undefined;

function showCopied(): void {
  const label = byId("logCopyTxt");
  const button = byId("logCopy");
  if (!label) return;
  label.textContent = translate("logCopied");
  // Its name starts with what it shows meanwhile: the title alone does not say "Copied".
  button?.setAttribute("aria-label", `${translate("logCopied")}: ${translate("logCopyTitle")}`);
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    label.textContent = translate("logCopy");
    button?.setAttribute("aria-label", translate("logCopyTitle"));
  }, COPIED_MS);
}

/** Copies the lines the filter shows; a refused clipboard is reported in the log. Resolves
 * whether something was copied (nothing is when no line is shown). */
export async function copyLog(): Promise<boolean> {
  const lines = shownLogLines();
  if (lines.length === 0) return false;
  try {
    await writeClipboard(copiedText(lines, logTimesShown()));
  } catch (e) {
    appendLog(`[app] ${fill(translate("logCopyFailed"), { e: errorText(e) })}`, "err");
    return false;
  }
  showCopied();
  return true;
}

const noteSave = saveNote("logSave", "logSave", "logSaveSay");

/** Saves every stored line as velmora-log-<date>.txt; the outcome goes to the log as
 * `saveAndLog` reports it, and beside the Save button. Resolves whether it was saved. */
export async function saveLog(at = new Date()): Promise<boolean> {
  const text = logFileText(logFileHeader(at), storedLogLines());
  const outcome = await saveAndLog(
    logFileName(at),
    new Blob([text], { type: "text/plain;charset=utf-8" }),
  );
  noteSave(outcome);
  return outcome.ok;
}

/** Wires the Copy and Save buttons. */
export function initLogExport(): void {
  byId("logCopy")?.addEventListener("click", () => void copyLog());
  byId("logSave")?.addEventListener("click", () => void saveLog());
}
