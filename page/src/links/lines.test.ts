import { describe, expect, it } from "vitest";
import { LineSplitter } from "./lines";

describe("LineSplitter", () => {
  const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);
  const euro = bytes("€"); // three bytes

  it.each([
    { name: "lines split across chunks", chunks: [bytes("#HEL"), bytes("LO x\n#S"), bytes(" {}\n")], lines: ["#HELLO x", "#S {}"] },
    { name: "\\r\\n loses its \\r, an inner \\r stays", chunks: [bytes("a\r\nb\rc\n")], lines: ["a", "b\rc"] },
    { name: "only one \\r is dropped", chunks: [bytes("a\r\r\n")], lines: ["a\r"] },
    { name: "empty lines are skipped", chunks: [bytes("\n\r\n\nx\n")], lines: ["x"] },
    { name: "\\r\\n split between chunks", chunks: [bytes("ab\r"), bytes("\n")], lines: ["ab"] },
    { name: "unfinished text waits", chunks: [bytes("x\ny")], lines: ["x"] },
    {
      name: "a multi-byte character split between chunks arrives whole",
      chunks: [Uint8Array.of(0x41, euro[0]!), Uint8Array.of(euro[1]!), Uint8Array.of(euro[2]!, 0x0a)],
      lines: ["A€"],
    },
    { name: "invalid bytes become U+FFFD", chunks: [Uint8Array.of(0x61, 0xff, 0x62, 0x0a)], lines: ["a\ufffdb"] },
    { name: "4096 pending characters are kept", chunks: [bytes("x".repeat(4096)), bytes("\n")], lines: ["x".repeat(4096)] },
    {
      name: "more than 4096 pending characters are dropped; the rest is a line of its own",
      chunks: [bytes("x".repeat(3000)), bytes("y".repeat(1097)), bytes("tail\n")],
      lines: ["tail"],
    },
    {
      name: "a long line completed in the same chunk is delivered whole",
      chunks: [bytes("z".repeat(5000) + "\nnext\n")],
      lines: ["z".repeat(5000), "next"],
    },
  ])("$name", ({ chunks, lines }) => {
    const splitter = new LineSplitter();
    expect(chunks.flatMap((chunk) => splitter.push(chunk))).toEqual(lines);
  });
});
