import { describe, expect, it } from "vitest";

import { Emitter } from "./emitter";

interface Events {
  value: number;
  text: string;
}

describe("Emitter", () => {
  it("hands each listener its event's data, in order of registration, until removed", () => {
    const emitter = new Emitter<Events>();
    const seen: string[] = [];
    const off = emitter.on("value", (n) => seen.push(`a${n}`));
    emitter.on("value", (n) => seen.push(`b${n}`));
    emitter.on("text", (t) => seen.push(t));
    emitter.emit("value", 1);
    off();
    emitter.emit("value", 2);
    emitter.emit("text", "x");
    expect(seen).toEqual(["a1", "b1", "b2", "x"]);
  });

  it("runs every listener when one throws, then rethrows the first failure", () => {
    const emitter = new Emitter<Events>();
    const seen: number[] = [];
    emitter.on("value", () => {
      throw new Error("first");
    });
    emitter.on("value", () => {
      throw new Error("second");
    });
    emitter.on("value", (n) => seen.push(n));
    expect(() => emitter.emit("value", 3)).toThrow("first");
    expect(seen).toEqual([3]);
  });

  it("lets a listener remove itself while the event is delivered", () => {
    const emitter = new Emitter<Events>();
    const seen: string[] = [];
    const off = emitter.on("text", (t) => {
      seen.push(`once ${t}`);
      off();
    });
    emitter.on("text", (t) => seen.push(t));
    emitter.emit("text", "a");
    emitter.emit("text", "b");
    expect(seen).toEqual(["once a", "a", "b"]);
  });
});
