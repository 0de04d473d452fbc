import { describe, expect, it } from "vitest";
import { visibleText } from "./visible-text";

describe("visibleText", () => {
  it.each([
    { input: "plain text, äöü ✖ 日本", expected: "plain text, äöü ✖ 日本" },
    { input: "tab\tstays", expected: "tab\tstays" },
    { input: "\u001b[2J\u001b]0;owned\u0007", expected: "\\x1b[2J\\x1b]0;owned\\x07" },
    { input: "nul\u0000del\u007fc1\u009b", expected: "nul\\x00del\\x7fc1\\x9b" },
    { input: "a\nb\rc", expected: "a\\x0ab\\x0dc" },
    { input: "abc\u202edcba\u2066x\u2069\u200f", expected: "abc\\u202edcba\\u2066x\\u2069\\u200f" },
    { input: "line\u2028sep\u2029", expected: "line\\u2028sep\\u2029" },
    { input: "back\\slash", expected: "back\\slash" },
  ])("$input", ({ input, expected }) => {
    expect(visibleText(input)).toBe(expected);
  });
});
