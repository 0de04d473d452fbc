// The message log's lines as text: arrival times, the filter's match, and what Copy and Save put
// out. No DOM here; the log view and the export buttons both build on these. What leaves the page
// is safe to show in a terminal: the device's control and bidi characters are written as visible
// escapes there, while the screen shows the text as it arrived.
import { localDate, localTime } from "./local-time";
import { visibleText } from "./visible-text";

/** One stored log line: its text, its kind ("con", "err" or none) and when it arrived. */
export interface LogLine {
  readonly text: string;
  readonly kind: string;
  /** Local arrival time as `logTime` writes it. */
  readonly time: string;
}

/** The mark before an error line, on screen, in copies and in saved files: errors stand out
 * without relying on colour, and a file sent on shows them too. */
export const ERROR_MARK = "✖ ";

/** `HH:MM:SS.mmm` in local time, 24-hour. */
export const logTime = (at: Date): string => localTime(at, "ms");

/** `YYYY-MM-DD`, the local date. */
export const logDate = localDate;

/** Whether a line's text contains the filter, ignoring case; an empty filter matches all. The
 * filter is matched against the text alone, never its time or mark. */
export function matchesFilter(text: string, filter: string): boolean {
  return filter === "" || text.toLowerCase().includes(filter.toLowerCase());
}

// A text holding line breaks of its own (an error's message may) still makes one row; any other
// character a terminal would act on is written as an escape.
const oneRow = (text: string): string => visibleText(text.replace(/\r\n?|\n/g, " "));

/** One line as one row of text: the time when asked for, the error mark, then the text as it
 * arrived, its control and bidi characters written as escapes (`\x1b`, `\u202e`). */
export function lineText(line: LogLine, withTime: boolean): string {
  const mark = line.kind === "err" ? ERROR_MARK : "";
  const text = oneRow(line.text);
  return withTime ? `${line.time} ${mark}${text}` : `${mark}${text}`;
}

/** What Copy puts on the clipboard: the given lines, one per row, no trailing newline. */
export function copiedText(lines: readonly LogLine[], withTime: boolean): string {
  return lines.map((line) => lineText(line, withTime)).join("\n");
}

/** The saved file's name for a save at `at`. */
export function logFileName(at: Date): string {
  return `velmora-log-${logDate(at)}.txt`;
}

/** The saved file: the header row, then the given lines with their times; each row ends in
 * "\n". */
export function logFileText(header: string, lines: readonly LogLine[]): string {
  const rows = [oneRow(header), ...lines.map((line) => lineText(line, true))];
  return rows.map((row) => `${row}\n`).join("");
}
