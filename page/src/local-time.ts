// Local dates and times as people and file names read them: the log's times, saved files' names,
// the name of the preset kept before an update, the spectrum picture's caption.

const pad = (n: number, width = 2): string => String(n).padStart(width, "0");

/** `YYYY-MM-DD`, the local date. */
export const localDate = (at: Date): string =>
  `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;

/** The local 24-hour time to the minute (`HH:MM`), the second (`HH:MM:SS`) or the millisecond
 * (`HH:MM:SS.mmm`). */
export function localTime(at: Date, to: "minute" | "second" | "ms"): string {
  const minute = `${pad(at.getHours())}:${pad(at.getMinutes())}`;
  if (to === "minute") return minute;
  const second = `${minute}:${pad(at.getSeconds())}`;
  return to === "second" ? second : `${second}.${pad(at.getMilliseconds(), 3)}`;
}
