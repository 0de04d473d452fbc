// A scripted desktop shell and device for browser tests of the built page.
//
// Install it BEFORE the page loads; the page then sees a desktop shell (window.__VELMORA_IPC__)
// whose serial port and WiFi socket are served by a small scripted device in the page itself:
//
//   await installFakeDevice(page, { status: { ...defaultStatus, mode: "B" } });
//   await page.goto(pageUrl());
//   ... connect through the page's own dialog ...
//   await expect.poll(() => written(page)).toContain("#HELLO 1");
//   await pushStatus(page, { ...defaultStatus, mode: "N" });
//   await closePort(page, "Input/output error");
//
// The shell (what the page's bridge module talks to):
//   serial_list   answers `ports` (or rejects with `listError`), `listDelayMs` later when set
//   serial_open   rejects with `openError` when set; else closes any open port (no event), opens
//                 the named one and answers the next generation: 1, 2, 3... (all of it
//                 `openDelayMs` later when set)
//   serial_write  records the line (without its "\n"); rejects "port not open" when no port is
//                 open, or with `writeError` when set; the device then reads the line
//   serial_close  closes the port when `gen` is the current generation (or absent); never fails
//   ws_connect    rejects with `wifi.error` when set; never answers when `wifi.neverOpens`; else
//                 opens a socket (messages go to the given channel) and the device sends its "#I"
//                 and "#S" records unasked, as the real device does over WiFi
//   ws_send       "Text": the device reads the line; "Close": the socket ends (echoed as a Close
//                 message, as a real close handshake would be), and the command is answered only
//                 when `wifi.closeAnswers` is not false (a device that vanished never confirms)
//   listen        "serial-lines" / "serial-closed"; the unsubscribe really unsubscribes
//   channel       a numbered handler for socket messages, never reused; closeChannel drops it
//                 (state() counts the channels still held)
// Every answer and event arrives asynchronously, in order, as from the real shell.
//
// The device, for each line the page writes:
//   "#HELLO 1"          answers "#HELLO " + `hello`, then "#I" `info` and "#S" `status` (one batch);
//                       nothing at all when `answerHello` is false; a null record is not sent
//   "#PING", "#BYE"     nothing
//   "#KEY id args"      "#A id ok <text>" by default; `answers` may name, per "KEY" or, more
//                       precisely, "KEY FIRSTWORD" (e.g. "OTA BEGIN"): { ok: false, text: "why" }
//                       for an error, { silent: true } for no answer, { delayMs } to answer later,
//                       { acceptChunk: true } on "OTA DATA" for the next offset as a device that
//                       takes every chunk
//   anything else       nothing
//
// From the test (all through page.evaluate, usable any time after the page has loaded):
//   pushLines(page, lines)        the device sends lines (one "serial-lines" batch, or one text
//                                 message per line over the socket, whichever is open)
//   pushStatus(page, status)      "#S" + JSON; pushInfo(page, info) likewise "#I"
//   closePort(page, reason)       the port ends by itself: "serial-closed" with the reason
//   closeSocket(page)             the device closes the WiFi socket (a Close message)
//   emitEvent(page, event, data)  the shell raises any event, e.g. "download-done"
//   written(page)                 every line the page wrote so far, over either link, in order
//   clearWritten(page)            forget them
//   calls(page)                   every command the page invoked: { command, args }, in order
//   setAnswer(page, key, answer)  change or add an entry of `answers` (null removes it)
//   configure(page, options)      change any option from now on (e.g. { openError: "busy: x" })
//   fakeState(page)               { port, gen, socketOpen, listeners: { event: count }, channels }
import { expect, type Page } from "@playwright/test";
import deviceInfo from "../fixtures/device-info.json";
import { pageUrl } from "./page";

export interface FakePort {
  name: string;
  label: string;
  usb: boolean;
}

export interface FakeAnswer {
  /** false answers "err"; default true ("ok"). */
  ok?: boolean;
  /** The answer's text (default empty). */
  text?: string;
  /** No answer at all: the page's request runs into its timeout. */
  silent?: boolean;
  /** Answer this many milliseconds later. */
  delayMs?: number;
  /** For "OTA DATA": answer ok with the chunk's offset plus its length, as a device that
   * accepts every chunk does (the text is then ignored). */
  acceptChunk?: boolean;
}

export interface FakeDeviceOptions {
  ports?: FakePort[];
  listError?: string | null;
  /** serial_list answers this many milliseconds late (a slow port listing). */
  listDelayMs?: number;
  openDelayMs?: number;
  openError?: string | null;
  writeError?: string | null;
  hello?: string;
  answerHello?: boolean;
  info?: object | null;
  status?: object | null;
  answers?: Record<string, FakeAnswer>;
  /** `closeAnswers: false`: the command carrying the page's Close is never answered. */
  wifi?: { error?: string | null; neverOpens?: boolean; closeAnswers?: boolean };
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeState {
  /** The open port's name, or null. */
  port: string | null;
  /** The last generation handed out (0 before the first open). */
  gen: number;
  socketOpen: boolean;
  listeners: Record<string, number>;
  /** Channels handed out and not released: each holds a handler (and what it keeps alive). */
  channels: number;
}

export const defaultPorts: FakePort[] = [
  { name: "/dev/ttyS0", label: "/dev/ttyS0", usb: false },
  { name: "/dev/ttyUSB0", label: "/dev/ttyUSB0 – Velmora", usb: true },
];

/** The device's description, the one the virtual device gives. */
export const defaultInfo = deviceInfo;

export const defaultStatus = {
  mode: "F",
  bwOpen: false,
  bwLo: 300,
  bwHi: 3000,
  learn: "",
  prof: false,
  load: 23,
  lim: "-",
  ctrl: "MIX",
  takeover: "SOFT",
  wifi: true,
  spec: false,
  pickup: [] as string[],
  up: 12,
  ota: "",
  off: 0,
  floor: -20,
  bw: 3000,
  hfRel: 0,
  hfPres: 0,
  vol: 6,
  reso: 3,
};

// Runs in the page, before its own script. Self-contained: it is sent to the browser as text.
const installInPage = (initial: FakeDeviceOptions): void => {
  type Handler = (payload: unknown) => void;
  const opts: FakeDeviceOptions = { ...initial };
  const listeners = new Map<number, { event: string; handler: Handler }>();
  const channels = new Map<number, Handler>();
  const writtenLines: string[] = [];
  const callLog: { command: string; args: Record<string, unknown> }[] = [];
  let nextListen = 1;
  let nextChannel = 1;
  let nextSocket = 1;
  let gen = 0;
  let port: string | null = null;
  let socket: { id: number; channel: number } | null = null;

  // Everything the shell sends arrives later, in the order it was sent.
  const later = (fn: () => void, ms = 0): void => {
    setTimeout(fn, ms);
  };
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const emit = (event: string, payload: unknown): void =>
    later(() => {
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try {
          l.handler(copy(payload));
        } catch (e) {
          console.error(e);
        }
      }
    });
  const toSocket = (message: unknown): void => {
    const target = socket;
    if (target === null) return;
    later(() => channels.get(target.channel)?.(copy(message)));
  };

  const send = (lines: string[]): void => {
    if (lines.length === 0) return;
    if (port !== null) emit("serial-lines", lines);
    else if (socket !== null) for (const data of lines) toSocket({ type: "Text", data });
  };
  const records = (): string[] => {
    const out: string[] = [];
    if (opts.info != null) out.push("#I " + JSON.stringify(opts.info));
    if (opts.status != null) out.push("#S " + JSON.stringify(opts.status));
    return out;
  };

  const deviceReads = (line: string): void => {
    writtenLines.push(line);
    if (line === "#HELLO 1" || line.startsWith("#HELLO ")) {
      if (opts.answerHello === false) return;
      send([("#HELLO " + (opts.hello ?? "VELMORA 7g.4")).trimEnd(), ...records()]);
      return;
    }
    const m = /^#(\S+) (\d+)(?: (.*))?$/.exec(line);
    if (m === null) return;
    const keyword = m[1] ?? "";
    const id = m[2] ?? "0";
    const args = m[3] ?? "";
    const answers = opts.answers ?? {};
    const answer = answers[keyword + " " + (args.split(" ")[0] ?? "")] ?? answers[keyword] ?? {};
    if (answer.silent === true) return;
    let text = answer.text ?? "";
    if (answer.acceptChunk === true) {
      const [, offset = "0", , base64 = ""] = args.split(" ");
      text = String(Number(offset) + atob(base64).length);
    }
    const reply = ("#A " + id + " " + (answer.ok === false ? "err" : "ok") + " " + text).trimEnd();
    if (answer.delayMs !== undefined) later(() => send([reply]), answer.delayMs);
    else send([reply]);
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    serial_list: () => {
      if (opts.listError != null) throw opts.listError;
      const ports = opts.ports ?? [];
      const delay = opts.listDelayMs ?? 0;
      return delay > 0 ? new Promise((done) => later(() => done(ports), delay)) : ports;
    },
    serial_open: (args) => {
      const open = (): number => {
        port = null;
        if (opts.openError != null) throw opts.openError;
        port = String(args.name);
        gen += 1;
        return gen;
      };
      const delay = opts.openDelayMs ?? 0;
      if (delay <= 0) return open();
      return new Promise((done, fail) =>
        later(() => {
          try {
            done(open());
          } catch (e) {
            fail(e);
          }
        }, delay),
      );
    },
    serial_write: (args) => {
      if (port === null) throw "port not open";
      if (opts.writeError != null) throw opts.writeError;
      deviceReads(String(args.data).replace(/\r?\n$/, ""));
      return null;
    },
    serial_close: (args) => {
      if (args.gen === undefined || args.gen === null || args.gen === gen) port = null;
      return null;
    },
    ws_connect: (args) => {
      const wifi = opts.wifi ?? {};
      if (wifi.error != null) throw wifi.error;
      if (wifi.neverOpens === true) return new Promise(() => {});
      socket = { id: nextSocket++, channel: Number(args.channel) };
      send(records());
      return socket.id;
    },
    ws_send: (args) => {
      if (socket === null || args.id !== socket.id) throw "connection closed";
      const message = args.message as { type?: string; data?: unknown };
      if (message.type === "Text") deviceReads(String(message.data));
      if (message.type === "Close") {
        toSocket({ type: "Close", data: message.data ?? null });
        socket = null;
        if ((opts.wifi ?? {}).closeAnswers === false) return new Promise(() => {});
      }
      return null;
    },
  };

  const bridge = {
    invoke: (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
      callLog.push({ command, args: copy(args) });
      return new Promise((resolve, reject) => {
        later(() => {
          const run = commands[command];
          if (run === undefined) {
            reject(`command ${command} not found`);
            return;
          }
          try {
            Promise.resolve(run(args)).then(resolve, reject);
          } catch (e) {
            reject(e);
          }
        });
      });
    },
    listen: (event: string, handler: Handler): Promise<() => void> =>
      new Promise((resolve) => {
        later(() => {
          const id = nextListen++;
          listeners.set(id, { event, handler });
          resolve(() => {
            listeners.delete(id);
          });
        });
      }),
    channel: (handler: Handler): number => {
      const id = nextChannel++;
      channels.set(id, handler);
      return id;
    },
    closeChannel: (id: number): void => {
      channels.delete(id);
    },
  };
  Object.defineProperty(window, "__VELMORA_IPC__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const control = {
    pushLines: (lines: string[]): void => send(lines),
    closePort: (reason: string): void => {
      if (port === null) return;
      port = null;
      emit("serial-closed", reason);
    },
    closeSocket: (): void => {
      toSocket({ type: "Close", data: { code: 1000, reason: "" } });
      socket = null;
    },
    emitEvent: (event: string, payload: unknown): void => emit(event, payload),
    written: (): string[] => [...writtenLines],
    clearWritten: (): void => {
      writtenLines.length = 0;
    },
    calls: () => copy(callLog),
    setAnswer: (key: string, answer: FakeAnswer | null): void => {
      const answers = { ...(opts.answers ?? {}) };
      if (answer === null) delete answers[key];
      else answers[key] = answer;
      opts.answers = answers;
    },
    configure: (changes: FakeDeviceOptions): void => {
      Object.assign(opts, changes);
    },
    state: () => {
      const counts: Record<string, number> = {};
      for (const l of listeners.values()) counts[l.event] = (counts[l.event] ?? 0) + 1;
      return { port, gen, socketOpen: socket !== null, listeners: counts, channels: channels.size };
    },
  };
  Object.defineProperty(window, "__fakeDevice", { value: control, enumerable: false });
};

type Control = {
  pushLines(lines: string[]): void;
  closePort(reason: string): void;
  closeSocket(): void;
  emitEvent(event: string, payload: unknown): void;
  written(): string[];
  clearWritten(): void;
  calls(): FakeCall[];
  setAnswer(key: string, answer: FakeAnswer | null): void;
  configure(changes: FakeDeviceOptions): void;
  state(): FakeState;
};

/** Installs the fake shell and device for every document the page loads from now on. */
export async function installFakeDevice(page: Page, options: FakeDeviceOptions = {}): Promise<void> {
  const full: FakeDeviceOptions = {
    ports: defaultPorts,
    hello: "VELMORA 7g.4",
    answerHello: true,
    info: defaultInfo,
    status: defaultStatus,
    answers: {},
    wifi: {},
    ...options,
  };
  await page.addInitScript(installInPage, full);
}

export const pushLines = (page: Page, lines: string[]): Promise<void> =>
  page.evaluate((l) => {
    (window as unknown as { __fakeDevice: Control }).__fakeDevice.pushLines(l);
  }, lines);

export const pushStatus = (page: Page, status: object): Promise<void> =>
  pushLines(page, ["#S " + JSON.stringify(status)]);

export const pushInfo = (page: Page, info: object): Promise<void> =>
  pushLines(page, ["#I " + JSON.stringify(info)]);

export const closePort = (page: Page, reason: string): Promise<void> =>
  page.evaluate((r) => {
    (window as unknown as { __fakeDevice: Control }).__fakeDevice.closePort(r);
  }, reason);

export const closeSocket = (page: Page): Promise<void> =>
  page.evaluate(() => {
    (window as unknown as { __fakeDevice: Control }).__fakeDevice.closeSocket();
  });

export const emitEvent = (page: Page, event: string, payload: unknown): Promise<void> =>
  page.evaluate(
    ([e, p]) => {
      (window as unknown as { __fakeDevice: Control }).__fakeDevice.emitEvent(e, p);
    },
    [event, payload] as const,
  );

export const written = (page: Page): Promise<string[]> =>
  page.evaluate(() => (window as unknown as { __fakeDevice: Control }).__fakeDevice.written());

export const clearWritten = (page: Page): Promise<void> =>
  page.evaluate(() => {
    (window as unknown as { __fakeDevice: Control }).__fakeDevice.clearWritten();
  });

export const calls = (page: Page): Promise<FakeCall[]> =>
  page.evaluate(() => (window as unknown as { __fakeDevice: Control }).__fakeDevice.calls());

export const setAnswer = (page: Page, key: string, answer: FakeAnswer | null): Promise<void> =>
  page.evaluate(
    ([k, a]) => {
      (window as unknown as { __fakeDevice: Control }).__fakeDevice.setAnswer(k, a);
    },
    [key, answer] as const,
  );

export const configure = (page: Page, changes: FakeDeviceOptions): Promise<void> =>
  page.evaluate((c) => {
    (window as unknown as { __fakeDevice: Control }).__fakeDevice.configure(c);
  }, changes);

export const fakeState = (page: Page): Promise<FakeState> =>
  page.evaluate(() => (window as unknown as { __fakeDevice: Control }).__fakeDevice.state());

/**
 * Connects the loaded page through its own dialog ("Connect via USB" on the selected port, the
 * first listed one by default) and waits until the dialog has gone, so the panel can be used.
 */
export async function connectOverUsb(page: Page): Promise<void> {
  await page.locator("#c_port option").first().waitFor({ state: "attached" });
  await page.locator("#c_usb").click();
  await page.locator("#connect").waitFor({ state: "hidden" });
}

/**
 * Opens the page on the fake shell with Playwright's clock installed (so tests may pause it) and
 * connects through the page's own dialog: over USB by default, over WiFi to 192.168.4.1 with
 * `via: "wifi"`. Returns once the dialog is gone.
 */
export async function openAndConnect(
  page: Page,
  options: FakeDeviceOptions & { via?: "usb" | "wifi" } = {},
): Promise<void> {
  const { via = "usb", ...device } = options;
  await page.clock.install();
  await installFakeDevice(page, device);
  await page.goto(pageUrl());
  if (via === "usb") {
    await expect(page.locator("#c_port option")).not.toHaveCount(0);
    await page.click("#c_usb");
  } else {
    await page.fill("#c_host", "192.168.4.1");
    await page.click("#c_ws");
  }
  await expect(page.locator("#connect")).toBeHidden();
}
