// Files out of the page: a text or an image handed to the user as a download. In the browser
// that is an ordinary download the browser files; in the desktop shell the window's download
// handler files it in the user's download folder under a name that never overwrites, and reports
// where it went with the "download-done" event.
import { type Events, isDesktop, listen } from "./bridge";
import { errorText } from "./errors";
import { appendLog } from "./log";
import { fill, translate } from "./texts";

/** What became of one download: the saved path, or the shell's error text. */
export type DownloadDone = Events["download-done"];

/** Where the saved file went: the full path in the desktop shell, null in a browser (which
 * files it itself and tells nobody). */
export type SavedTo = string | null;

/** How long the window may take to say where a file went. Its own files are small and local, so
 * a save it never reports (one it dropped before asking for a name) is told as failed instead of
 * leaving the user waiting. */
export const REPORT_WAIT_MS = 30_000;

interface Waiter {
  ok: (path: string) => void;
  fail: (e: Error) => void;
}

// Downloads the shell has not reported yet, by the name the page suggested; the shell reports in
// the order it filed them, so equal names are settled oldest first.
const waiting = new Map<string, Waiter[]>();
let subscribed: Promise<unknown> | null = null;

function settle(done: DownloadDone): void {
  const queue = waiting.get(done.name);
  const next = queue?.shift();
  if (queue?.length === 0) waiting.delete(done.name);
  if (!next) return;
  if ("path" in done) next.ok(done.path);
  else next.fail(new Error(done.error));
}

function subscribe(): Promise<unknown> {
  subscribed ??= listen("download-done", settle).catch((e: unknown) => {
    subscribed = null;
    throw e;
  });
  return subscribed;
}

function clickDownload(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  // The download has taken its copy of the data by the next turn of the event loop.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Offers `data` as a file named `name`; resolves with where it was saved (see `SavedTo`),
 * rejects with the reason when the shell could not save it. */
export async function saveFile(name: string, data: Blob): Promise<SavedTo> {
  if (!isDesktop()) {
    clickDownload(name, data);
    return null;
  }
  await subscribe();
  const saved = new Promise<string>((ok, fail) => {
    const queue = waiting.get(name) ?? [];
    const timer = setTimeout(() => {
      const left = waiting.get(name)?.filter((w) => w !== waiter) ?? [];
      if (left.length > 0) waiting.set(name, left);
      else waiting.delete(name);
      fail(new Error("the window did not say where the file went"));
    }, REPORT_WAIT_MS);
    const waiter: Waiter = {
      ok: (path) => {
        clearTimeout(timer);
        ok(path);
      },
      fail: (e) => {
        clearTimeout(timer);
        fail(e);
      },
    };
    queue.push(waiter);
    waiting.set(name, queue);
  });
  clickDownload(name, data);
  return saved;
}

/** `saveFile` for text, as UTF-8 of the given type. */
export function saveText(name: string, text: string, type = "text/plain"): Promise<SavedTo> {
  return saveFile(name, new Blob([text], { type: `${type};charset=utf-8` }));
}

/** How a save ended: the name the file was written under, or the text saying why it was not. */
export type SaveOutcome = { ok: true; name: string } | { ok: false; text: string };

/** The last component of a saved path: the name the shell actually wrote, which may differ from
 * the one suggested ("velmora-presets (1).json" beside an older file). */
export function savedName(path: string, suggested: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name === "" ? suggested : name;
}

/** `saveFile`, with the outcome in the message log: "Saved to PATH" from the desktop shell, the
 * reason when it failed; a browser's own download needs no line (it lists its downloads itself).
 * Resolves with the name written: the shell's, or in a browser the suggested one it files. */
export async function saveAndLog(name: string, data: Blob): Promise<SaveOutcome> {
  try {
    const path = await saveFile(name, data);
    if (path === null) return { ok: true, name };
    appendLog(fill(translate("savedTo"), { path }), "con");
    return { ok: true, name: savedName(path, name) };
  } catch (e) {
    const text = fill(translate("saveFailed"), { name, e: errorText(e) });
    appendLog(text, "err");
    return { ok: false, text };
  }
}
