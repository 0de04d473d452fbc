// Arbitrary device lines through a session: noise, cut frames, huge and hostile records.
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setup } from "./testing/session-setup";

const STATUS = { mode: "F", load: 12, pickup: ["off"], off: 3, vol: 2, ctrl: "MIX" };
const INFO = { fw: "7g.4", fs: 48000, fft: 256, params: [{ id: "off", min: -10, max: 10 }] };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// Whatever reaches the session (noise on a serial line, a frame cut short, a record far too large,
// keys that name the object model) must not throw out of the link's delivery, must not leave a
// record that is not an object, and must not answer a request with anything but its own answer.
describe("whatever the device sends", () => {
  const FRAMES = [
    "#HELLO VELMORA 7g.4",
    `#I ${JSON.stringify(INFO)}`,
    `#S ${JSON.stringify(STATUS)}`,
    '#E {"load":40,"pickup":["off"],"mode":"N"}',
    "#P 0a14ff7f80",
    "#R ff0102",
    "#L learn done",
    "#A 7 ok done",
    "#A 0 err overheated",
  ];
  const KEYWORDS = ["#HELLO", "#I", "#S", "#E", "#P", "#R", "#L", "#A", "#", "#X"];
  const RECORDS = ["#I", "#S", "#E"];
  const OBJECT_MODEL_KEYS = [
    "__proto__",
    "constructor",
    "prototype",
    "toString",
    "valueOf",
    "hasOwnProperty",
  ];
  /** Lines of one of `keywords` with a payload from `payload`. */
  const framed = (keywords: string[], payload: fc.Arbitrary<string>): fc.Arbitrary<string> =>
    fc.tuple(fc.constantFrom(...keywords), payload).map(([k, p]) => `${k} ${p}`);

  const decoded = fc.uint8Array({ maxLength: 80 }).map((b) => new TextDecoder().decode(b));
  const utf16 = fc
    .array(fc.integer({ min: 0, max: 0xffff }), { maxLength: 40 })
    .map((codes) => String.fromCharCode(...codes));
  // Written by hand, so that "__proto__" stays a key of the text rather than of this object.
  const objectText = fc
    .array(fc.tuple(fc.oneof(fc.constantFrom(...OBJECT_MODEL_KEYS), fc.string()), fc.jsonValue()), {
      maxLength: 5,
    })
    .map((pairs) => pairs.map(([k, v]) => `${JSON.stringify(k)}:${JSON.stringify(v)}`))
    .map((members) => `{${members.join(",")}}`);
  const huge = fc
    .tuple(
      fc.constantFrom(...RECORDS, "#P", "#R"),
      fc.integer({ min: 1000, max: 60_000 }),
      fc.boolean(),
    )
    .map(([keyword, n, deep]) => {
      if (keyword === "#P" || keyword === "#R") return `${keyword} ${"a5".repeat(n)}`;
      return deep
        ? `${keyword} ${'{"a":'.repeat(n)}1${"}".repeat(n)}`
        : `${keyword} {"pad":"${"x".repeat(n * 10)}","list":[${"1,".repeat(n)}2]}`;
    });
  const junk = fc.oneof(
    { arbitrary: decoded, weight: 3 },
    { arbitrary: framed(KEYWORDS, decoded), weight: 3 },
    { arbitrary: framed(KEYWORDS, utf16), weight: 2 },
    {
      arbitrary: fc
        .tuple(fc.constantFrom(...FRAMES), fc.nat())
        .map(([frame, n]) => frame.slice(0, n % (frame.length + 1))),
      weight: 4,
    },
    { arbitrary: framed(RECORDS, objectText), weight: 4 },
    { arbitrary: framed(RECORDS, fc.json()), weight: 2 },
    {
      arbitrary: fc
        .tuple(fc.nat({ max: 70_000 }), fc.constantFrom("ok", "err", "OK", "okay", ""), fc.string())
        .map(([id, outcome, text]) => `#A ${id} ${outcome} ${text}`),
      weight: 2,
    },
    { arbitrary: huge, weight: 1 },
  );

  /** Whether the line is a well-formed answer to request `id`. */
  const answers = (line: string, id: number): boolean => {
    const match = /^#A (\d+)\s+(ok|err)/.exec(line);
    return match !== null && Number(match[1]) === id;
  };
  const isRecord = (value: unknown): boolean =>
    value === null ||
    (typeof value === "object" &&
      !Array.isArray(value) &&
      Object.getPrototypeOf(value) === Object.prototype);

  it("never throws, keeps records plain objects, completes a request with its own answer", async () => {
    const objectModel = Object.getOwnPropertyNames(Object.prototype).sort();
    await fc.assert(
      fc.asyncProperty(
        fc.array(junk, { maxLength: 12 }),
        fc.array(junk, { maxLength: 12 }),
        fc.array(junk, { maxLength: 12 }),
        fc.integer({ min: 1, max: 65000 }),
        fc.boolean(),
        fc.string({ unit: "binary" }),
        async (before, between, after, id, ok, answerText) => {
          fc.pre(![...between, ...after].some((line) => answers(line, id)));
          const { session, link } = setup();
          session.on("status", () => expect(session.status).not.toBeNull());
          session.on("info", () => expect(session.info).not.toBeNull());
          const deliver = (line: string): void => {
            expect(() => link.onLine(line)).not.toThrow();
            expect(isRecord(session.info)).toBe(true);
            expect(isRecord(session.status)).toBe(true);
          };
          before.forEach(deliver);
          session.nextId = id;
          const outcome = session.request("MODE", "F").then(
            (text) => ({ ok: text }),
            (e: Error) => ({ err: e.message }),
          );
          expect(link.sent.at(-1)).toBe(`#MODE ${id} F`);
          between.forEach(deliver);
          deliver(`#A ${id} ${ok ? "ok" : "err"} ${answerText}`);
          after.forEach(deliver);
          const text = answerText.replace(/^\s+/, "");
          expect(await outcome).toEqual(ok ? { ok: text } : { err: text === "" ? "error" : text });
          expect(session.pending.size).toBe(0);
          expect(Object.getOwnPropertyNames(Object.prototype).sort()).toEqual(objectModel);
        },
      ),
      { numRuns: 200 },
    );
  }, 60_000);
});
