import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setup } from "./testing/session-setup";

const STATUS = { mode: "F", load: 12, pickup: ["off"], off: 3, vol: 2, ctrl: "MIX" };
const INFO = { fw: "7g.4", fs: 48000, fft: 256, params: [{ id: "off", min: -10, max: 10 }] };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("framing and dispatch", () => {
  it.each([
    { line: "boot: ok", events: ["console"], fields: { lastConsole: "boot: ok" } },
    { line: "", events: ["console"], fields: { lastConsole: "" } },
    { line: " #S {}", events: ["console"], fields: { lastConsole: " #S {}", status: null } },
    { line: "#", events: ["console"], fields: { lastConsole: "#" } },
    { line: "#S", events: ["console"], fields: { lastConsole: "#S", status: null } },
    { line: "#S ", events: ["console"], fields: { lastConsole: "#S ", status: null } },
    { line: "#s {}", events: ["console"], fields: { lastConsole: "#s {}", status: null } },
    { line: "#X 1 2", events: ["console"], fields: { lastConsole: "#X 1 2" } },
    { line: "#SX {}", events: ["console"], fields: { lastConsole: "#SX {}", status: null } },
    { line: "#HELLO", events: ["hello"], fields: { hello: "" } },
    { line: "#HELLO Velmora 7g.4 ", events: ["hello"], fields: { hello: "Velmora 7g.4 " } },
    { line: "#L learn done", events: ["log"], fields: { lastLog: "learn done" } },
    { line: "#L", events: ["log"], fields: { lastLog: "" } },
    { line: `#I ${JSON.stringify(INFO)}`, events: ["info"], fields: { info: INFO } },
    { line: `#S ${JSON.stringify(STATUS)}`, events: ["status"], fields: { status: STATUS } },
    { line: "#E {}", events: [], fields: { status: null } },
    { line: "#E not json", events: [], fields: { status: null, lastConsole: "" } },
    { line: "#P 0a14ff", events: ["spectrum"], fields: { specIn: bytes(0x0a), specOut: bytes(0x14, 0xff) } },
    { line: "#P", events: ["spectrum"], fields: { specIn: bytes(), specOut: bytes() } },
    { line: "#R ff0102", events: ["profile"], fields: { profile: bytes(0xff, 1, 2) } },
    { line: "#R ", events: ["profile"], fields: { profile: bytes() } },
    { line: "#A 0 err overheated", events: ["log"], fields: { lastLog: "Device: overheated" } },
    { line: "#A 0 ok fine", events: [], fields: { lastLog: "", lastConsole: "" } },
    { line: "#A 7 ok", events: [], fields: { lastConsole: "" } },
    { line: "#A garbage", events: [], fields: { lastConsole: "" } },
  ])("$line", ({ line, events: expected, fields }) => {
    const { session, events, last, feed } = setup();
    feed(line);
    expect(events).toEqual(expected);
    const texts = { lastLog: last("log"), lastConsole: last("console") };
    expect({ ...session, ...texts }).toMatchObject(fields);
  });

  it("a new #I and #S replace the whole record", () => {
    const { session, feed } = setup();
    feed(`#I ${JSON.stringify(INFO)}`, '#I {"fw":"8a"}', `#S ${JSON.stringify(STATUS)}`, '#S {"mode":"B"}');
    expect(session.info).toEqual({ fw: "8a" });
    expect(session.status).toEqual({ mode: "B" });
  });

  it("#E replaces the fields it names, lists whole, and keeps the others", () => {
    const { session, events, feed } = setup();
    feed(`#S ${JSON.stringify(STATUS)}`);
    const stored = session.status;
    feed('#E {"pickup":[],"load":40,"extra":{"a":1}}', '#E {"mode":"N"}');
    expect(session.status).toBe(stored);
    expect(session.status).toEqual({ ...STATUS, pickup: [], load: 40, extra: { a: 1 }, mode: "N" });
    expect(events).toEqual(["status", "status", "status"]);
  });

  it("each event carries its data: the stored record, the patch's keys, the frame's halves", () => {
    const { session, heard, feed } = setup();
    feed(
      `#I ${JSON.stringify(INFO)}`,
      `#S ${JSON.stringify(STATUS)}`,
      '#E {"load":40,"mode":"N"}',
      "#P 0a14ff",
      "#R ff01",
      "#HELLO hi",
    );
    const data = heard.map((h) => h.data);
    expect(data[0]).toBe(session.info);
    expect(data[1]).toEqual({ status: session.status, changed: null });
    expect(data[2]).toEqual({ status: session.status, changed: new Set(["load", "mode"]) });
    expect((data[2] as { status: unknown }).status).toBe(session.status);
    expect(data[3]).toEqual({ input: bytes(0x0a), output: bytes(0x14, 0xff) });
    expect((data[3] as { input: Uint8Array }).input).toBe(session.specIn);
    expect(data[4]).toBe(session.profile);
    expect(data.slice(5)).toEqual(["hi"]);
  });

  it("a removed listener hears nothing more", () => {
    const { session, feed } = setup();
    const heard: string[] = [];
    const off = session.on("log", (text) => heard.push(text));
    feed("#L one");
    off();
    feed("#L two");
    expect(heard).toEqual(["one"]);
  });

  it("an info listener that throws keeps later ones running; the line becomes a console line", () => {
    const { session, last, feed } = setup();
    const later = vi.fn();
    session.on("info", () => {
      throw new TypeError("params is not iterable");
    });
    session.on("info", later);
    feed('#I {"fw":"7g.4"}');
    expect(later).toHaveBeenCalledTimes(1);
    expect(last("console")).toBe('#I {"fw":"7g.4"}');
  });

  it("a __proto__ key in a patch stays an ordinary field", () => {
    const { session, feed } = setup();
    feed('#S {"mode":"F"}', '#E {"__proto__":{"polluted":true},"mode":"B"}');
    const status = session.status as Record<string, unknown>;
    expect(Object.getPrototypeOf(status)).toBe(Object.prototype);
    expect(status["polluted"]).toBeUndefined();
    expect(Object.keys(status)).toEqual(["mode", "__proto__"]);
  });

  it.each([
    ["#I", "info", '#I {"fw":'],
    ["#S", "status", "#S {mode:F}"],
    ["#E", "status", '#E {"load":'],
    ["#S, an array", "status", "#S [1,2]"],
    ["#S, null", "status", "#S null"],
    ["#I, a number", "info", "#I 5"],
    ["#E, a string", "status", '#E "x"'],
  ] as const)("malformed %s keeps the old record and goes to the console", (_, field, line) => {
    const { session, events, last, feed } = setup();
    feed(`#I ${JSON.stringify(INFO)}`, `#S ${JSON.stringify(STATUS)}`);
    events.length = 0;
    feed(line);
    expect(session[field]).toEqual(field === "info" ? INFO : STATUS);
    expect(last("console")).toBe(line);
    expect(events).toEqual(["console"]);
  });

  it("a listener that throws turns the line into a console line; the record stays stored", () => {
    const { session, link } = setup();
    const seen: string[] = [];
    session.on("status", () => {
      throw new TypeError("cannot render");
    });
    session.on("console", (text) => seen.push(text));
    const line = '#S {"load":"high"}';
    expect(() => link.onLine(line)).not.toThrow();
    expect(session.status).toEqual({ load: "high" });
    expect(seen).toEqual([line]);
  });

  it("a console listener that throws does not break the delivery of later lines", () => {
    const { session, link, last } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    session.on("console", () => {
      throw new Error("broken log");
    });
    expect(() => ["junk", "#L next"].forEach((line) => link.onLine(line))).not.toThrow();
    expect(last("log")).toBe("next");
    expect(error).toHaveBeenCalledTimes(1);
  });

  it("listeners run in order of registration", () => {
    const { session, feed } = setup();
    const calls: string[] = [];
    session.on("hello", () => calls.push(`a:${session.hello}`));
    session.on("hello", () => calls.push("b:hello"));
    session.on("log", () => calls.push("b:log"));
    session.on("log", () => calls.push("c"));
    feed("#HELLO hi", "#L x");
    expect(calls).toEqual(["a:hi", "b:hello", "b:log", "c"]);
  });
});

describe("spectrum frames", () => {
  it.each([
    [0, 0, 0],
    [1, 0, 1],
    [5, 2, 3],
    [256, 128, 128],
  ])("a frame of %i bytes gives %i input and %i output bytes, views of one array", (n, nIn, nOut) => {
    const { session, feed } = setup();
    const frame = Array.from({ length: n }, (_, i) => i & 0xff);
    feed(`#P ${frame.map((b) => b.toString(16).padStart(2, "0")).join("")}`);
    const { specIn, specOut } = session;
    expect([specIn?.length, specOut?.length]).toEqual([nIn, nOut]);
    expect([...(specIn ?? []), ...(specOut ?? [])]).toEqual(frame);
    expect(specIn?.buffer).toBe(specOut?.buffer);
  });
});

describe("requests and answers", () => {
  it("writes request lines with ids from 1, the argument only when there is one", () => {
    const { session, link } = setup();
    for (const p of [
      session.request("MODE", "F"),
      session.request("LEARN"),
      session.set("off", -2.5),
      session.request("OTA", "END", 10000),
    ])
      p.catch(() => {});
    expect(link.sent).toEqual(["#MODE 1 F", "#LEARN 2", "#SET 3 off=-2.5", "#OTA 4 END"]);
    session.stop();
  });

  it("sendRaw hands the text over unchanged and tracks nothing", () => {
    const { session, link } = setup();
    session.sendRaw("#MODE 9 F");
    expect(link.sent).toEqual(["#MODE 9 F"]);
    expect(session.pending.size).toBe(0);
    expect(session.nextId).toBe(1);
  });

  it.each([
    ["1 ok", { ok: "" }],
    ["1 ok  done ", { ok: "done " }],
    ["1\tok\tv=3", { ok: "v=3" }],
    ["01 ok x", { ok: "x" }],
    ["1 err busy", { err: "busy" }],
    ["1 err", { err: "error" }],
    ["1 err   ", { err: "error" }],
  ])("answer %j", async (payload, outcome) => {
    const { session, feed } = setup();
    const result = session.request("MODE", "F");
    feed(`#A ${payload}`);
    if ("ok" in outcome) await expect(result).resolves.toBe(outcome.ok);
    else await expect(result).rejects.toThrow(new Error(outcome.err));
    expect(session.pending.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(["1", "1ok", "1 OK", "1 maybe", "x ok", "-1 ok", " 1 ok", "1.0 ok", "2 ok", "0 ok", ""])(
    "answer %j leaves request 1 waiting",
    (payload) => {
      const { session, events, feed } = setup();
      void session.request("MODE", "F").catch(() => {});
      feed(`#A ${payload}`);
      expect(session.pending.has(1)).toBe(true);
      expect(events).toEqual([]);
      session.stop();
    },
  );

  it("an error the device reports unasked is a fault, announced just before its log line; answers to requests are not", async () => {
    const { session, feed } = setup();
    const heard: string[] = [];
    session.on("fault", (text) => heard.push(`fault ${text}`));
    session.on("log", (text) => heard.push(`log ${text}`));
    const failed = session.request("MODE", "F");
    feed("#A 0 err overheated", "#A 1 err busy", "#A 0 err", "#L Device: not a fault");
    await expect(failed).rejects.toThrow("busy");
    expect(heard).toEqual([
      "fault overheated",
      "log Device: overheated",
      "fault ",
      "log Device: ",
      "log Device: not a fault",
    ]);
  });

  it("fails with no answer at its timeout, and a late answer is dropped", async () => {
    const { session, events, feed } = setup();
    const normal = session.request("MODE", "F");
    const long = expect(session.request("OTA", "BEGIN", 5000)).rejects.toThrow("no answer");
    const normalSettled = vi.fn();
    normal.catch(normalSettled);
    await vi.advanceTimersByTimeAsync(2999);
    expect(normalSettled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(normal).rejects.toThrow("no answer");
    expect([...session.pending.keys()]).toEqual([2]);
    feed("#A 1 ok late");
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    await long;
    expect(session.pending.size).toBe(0);
  });

  it("runs ids 1 to 65000, then starts again at 1", () => {
    const { session, link } = setup();
    for (let i = 0; i < 65002; i++) {
      void session.request("X");
      session.answer(`${(i % 65000) + 1} ok`);
    }
    const ids = link.sent.map((line) => Number(line.slice(3)));
    expect(ids).toEqual([...Array.from({ length: 65000 }, (_, i) => i + 1), 1, 2]);
  });
});

describe("hello and keep-alive", () => {
  it("over USB: hello at once and every second until answered; pings every second", async () => {
    const { session, link, feed } = setup("usb");
    session.start();
    expect(link.sent).toEqual(["#HELLO 1"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(link.sent).toEqual(["#HELLO 1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(link.sent.slice(1).sort()).toEqual(["#HELLO 1", "#PING"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(link.sent.filter((l) => l === "#HELLO 1")).toHaveLength(3);
    feed("#HELLO");
    link.sent.length = 0;
    await vi.advanceTimersByTimeAsync(3000);
    expect(link.sent).toEqual(["#PING", "#PING", "#PING"]);
    expect(session.hello).toBe("");
  });

  it("over WiFi: never a hello; the first ping one second after start", async () => {
    const { session, link } = setup("wifi");
    session.start();
    expect(link.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(999);
    expect(link.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(2001);
    expect(link.sent).toEqual(["#PING", "#PING", "#PING"]);
  });

  it("restartSession forgets hello and info and polls again, the first hello a second later", async () => {
    const { session, link, feed } = setup("usb");
    session.start();
    feed("#HELLO v1", `#I ${JSON.stringify(INFO)}`, `#S ${JSON.stringify(STATUS)}`, "#P 0102", "#R ff");
    const waiting = expect(session.request("OTA", "REBOOT")).rejects.toThrow("no answer");
    await vi.advanceTimersByTimeAsync(500);
    link.sent.length = 0;
    session.restartSession();
    expect(session).toMatchObject({ hello: "", info: null, status: STATUS, specIn: bytes(1), profile: bytes(255) });
    expect(session.pending.size).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(link.sent).toEqual(["#PING"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(link.sent).toEqual(["#PING", "#HELLO 1"]);
    // A second restart while polling starts the interval afresh rather than adding a timer.
    session.restartSession();
    await vi.advanceTimersByTimeAsync(1000);
    expect(link.sent.filter((l) => l === "#HELLO 1")).toHaveLength(2);
    feed("#HELLO v2");
    await vi.advanceTimersByTimeAsync(2000);
    expect(link.sent.filter((l) => l === "#HELLO 1")).toHaveLength(2);
    await waiting;
  });

  it("restartSession over WiFi sends no hello", async () => {
    const { session, link } = setup("wifi");
    session.start();
    session.restartSession();
    await vi.advanceTimersByTimeAsync(3000);
    expect(link.sent).toEqual(["#PING", "#PING", "#PING"]);
  });
});

describe("the end of a session", () => {
  it("close fails waiting requests before #BYE goes out, then closes the link; no event", async () => {
    const { session, link, events } = setup("usb");
    session.start();
    const waiting = session.request("MODE", "F");
    let stateAtBye: unknown;
    link.onSend = (text) => {
      if (text === "#BYE") stateAtBye = { pending: session.pending.size, timers: vi.getTimerCount() };
    };
    await session.close();
    await expect(waiting).rejects.toThrow("disconnected");
    expect(stateAtBye).toEqual({ pending: 0, timers: 0 });
    expect(link.sent.slice(-1)).toEqual(["#BYE"]);
    expect(link.closeCalls).toBe(1);
    expect(events).toEqual([]);
    await session.close();
    expect(link.sent.filter((l) => l === "#BYE")).toHaveLength(1);
  });

  it("close still closes the link when the goodbye cannot be sent", async () => {
    const { session, link } = setup();
    link.onSend = () => {
      throw new Error("gone");
    };
    await expect(session.close()).resolves.toBeUndefined();
    expect(link.closeCalls).toBe(1);
  });

  it("the link ending fails waiting requests, stops the timers and reports closed", async () => {
    const { session, link, events, last } = setup("usb");
    session.start();
    const waiting = session.request("LEARN");
    link.onClose("read failed: Input/output error");
    await expect(waiting).rejects.toThrow("disconnected");
    expect(last("closed")).toBe("read failed: Input/output error");
    expect(events).toEqual(["closed"]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a request on an ended session fails at once and sends nothing", async () => {
    const { session, link } = setup("wifi");
    link.onClose("connection closed");
    await expect(session.request("MODE", "B")).rejects.toThrow("disconnected");
    expect(link.sent).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

function bytes(...values: number[]): Uint8Array {
  return Uint8Array.from(values);
}
