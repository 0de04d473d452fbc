import { describe, expect, it } from "vitest";
import {
  copiedText,
  ERROR_MARK,
  type LogLine,
  lineText,
  logDate,
  logFileName,
  logFileText,
  logTime,
  matchesFilter,
} from "./log-text";

describe("logTime and logDate", () => {
  it.each([
    [new Date(2025, 0, 2, 3, 4, 5, 6), "03:04:05.006", "2025-01-02"],
    [new Date(2025, 11, 31, 23, 59, 59, 999), "23:59:59.999", "2025-12-31"],
    [new Date(2024, 1, 29, 0, 0, 0, 0), "00:00:00.000", "2024-02-29"],
    [new Date(2025, 6, 4, 12, 30, 0, 50), "12:30:00.050", "2025-07-04"],
    [new Date(999, 4, 5, 13, 0, 0, 100), "13:00:00.100", "0999-05-05"],
  ])("%s is %s on %s, in local time", (at, time, date) => {
    expect(logTime(at)).toBe(time);
    expect(logDate(at)).toBe(date);
  });

  it("names the saved file after the local date", () => {
    expect(logFileName(new Date(2025, 2, 9, 23, 59))).toBe("velmora-log-2025-03-09.txt");
  });
});

describe("matchesFilter", () => {
  it.each([
    ["anything", "", true],
    ["", "", true],
    ["Learn done", "learn", true],
    ["learn done", "LEARN D", true],
    ["[app] MODE N: busy", "mode n:", true],
    ["Überhitzt", "üBER", true],
    ["learn done", "learned", false],
    ["learn done", " learn", false],
    ["", "x", false],
    ["a.b", ".", true],
    ["ab", ".", false], // plain text, not a pattern
    ["x*y", "*", true],
  ])("%j with filter %j: %s", (text, filter, shown) => {
    expect(matchesFilter(text, filter)).toBe(shown);
  });
});

const LINES: LogLine[] = [
  { text: "learn done", kind: "", time: "10:00:00.001" },
  { text: "boot: ok", kind: "con", time: "10:00:00.502" },
  { text: "[app] MODE N: busy", kind: "err", time: "10:00:01.250" },
  { text: "Device: overheated", kind: "err", time: "10:00:02.000" },
];

describe("lines as text", () => {
  it.each([
    [LINES[0], false, "learn done"],
    [LINES[0], true, "10:00:00.001 learn done"],
    [LINES[1], true, "10:00:00.502 boot: ok"],
    [LINES[2], false, `${ERROR_MARK}[app] MODE N: busy`],
    [LINES[2], true, `10:00:01.250 ${ERROR_MARK}[app] MODE N: busy`],
    [{ text: "a\nb\r\nc\rd", kind: "err", time: "t" }, false, `${ERROR_MARK}a b c d`],
  ])("%j with times %s", (line, withTime, text) => {
    expect(lineText(line as LogLine, withTime)).toBe(text);
  });

  it("a copy is one row per line with no newline after the last; empty for no lines", () => {
    expect(copiedText(LINES, false)).toBe(
      ["learn done", "boot: ok", "✖ [app] MODE N: busy", "✖ Device: overheated"].join("\n"),
    );
    expect(copiedText(LINES.slice(0, 2), true)).toBe("10:00:00.001 learn done\n10:00:00.502 boot: ok");
    expect(copiedText([], true)).toBe("");
  });

  it("the saved file is the header and every line with its time and mark, each row ended", () => {
    expect(logFileText("Velmora device messages\nsaved", LINES)).toBe(
      [
        "Velmora device messages saved",
        "10:00:00.001 learn done",
        "10:00:00.502 boot: ok",
        "10:00:01.250 ✖ [app] MODE N: busy",
        "10:00:02.000 ✖ Device: overheated",
        "",
      ].join("\n"),
    );
    expect(logFileText("head", [])).toBe("head\n");
  });
});

describe("text that leaves the page is safe to show in a terminal", () => {
  it.each([
    {
      name: "an ESC sequence that clears the screen and retitles the window",
      text: "\u001b[2J\u001b]0;owned\u0007done",
      row: "\\x1b[2J\\x1b]0;owned\\x07done",
    },
    { name: "NUL, DEL and C1 controls", text: "a\u0000b\u007fc\u009bd\u0085e", row: "a\\x00b\\x7fc\\x9bd\\x85e" },
    { name: "a bidi override that reorders what follows", text: "report\u202etxt.exe", row: "report\\u202etxt.exe" },
    { name: "bidi isolates and marks", text: "\u2066a\u2069\u200e\u061c", row: "\\u2066a\\u2069\\u200e\\u061c" },
    { name: "line breaks still make one row", text: "a\r\nb\nc\rd", row: "a b c d" },
    { name: "the Unicode line and paragraph separators", text: "a\u2028b\u2029c", row: "a\\u2028b\\u2029c" },
    { name: "a tab, letters and signs stay as they are", text: "x\ty äöü ✖ 日本 \\x1b", row: "x\ty äöü ✖ 日本 \\x1b" },
  ])("$name: in a copy, a saved line and the saved header", ({ text, row }) => {
    const line: LogLine = { text, kind: "err", time: "10:00:00.000" };
    expect(lineText(line, false)).toBe(`${ERROR_MARK}${row}`);
    expect(copiedText([line, line], true)).toBe(
      `10:00:00.000 ${ERROR_MARK}${row}\n10:00:00.000 ${ERROR_MARK}${row}`,
    );
    expect(logFileText(`head ${text}`, [line])).toBe(`head ${row}\n10:00:00.000 ${ERROR_MARK}${row}\n`);
  });
});
