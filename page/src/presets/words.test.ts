// Names and keys from an imported file go into sentences that leave the page (the log, a saved
// log, the clipboard): their control and bidi characters are written as visible escapes.
import { describe, expect, it } from "vitest";
import { presetWhy, quoted, whichPreset } from "./words";

describe("names and keys in sentences", () => {
  it.each([
    ["a plain name", quoted("Night"), "“Night”"],
    ["an ESC sequence and BEL", quoted("\u001b]0;owned\u0007"), "“\\x1b]0;owned\\x07”"],
    ["a bidi override", whichPreset({ index: 0, name: "a\u202eb" }), "“a\\u202eb”"],
    ["a line break", quoted("one\ntwo"), "“one\\x0atwo”"],
    ["a key", presetWhy({ problem: "notNumber", key: "v\u0000l" }), "the value of v\\x00l is not a number"],
  ])("%s", (_, text, shown) => {
    expect(text).toBe(shown);
  });
});
