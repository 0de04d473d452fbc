// @vitest-environment happy-dom
// The panel against a scripted session: what each event renders, what a patch leaves alone, the
// session it sends through, and a new language.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../../index.html?raw";
import deviceInfo from "../../../tests/fixtures/device-info.json";
import { de } from "../dictionaries/de";
import { en } from "../dictionaries/en";
import type { DeviceInfo, DeviceStatus, SessionEvents } from "../device";
import { Emitter } from "../emitter";
import { useDictionary } from "../texts";
import { createPanel, type Panel, type PanelSession } from "./index";

const info = deviceInfo as DeviceInfo;
const baseStatus = {
  mode: "F", bwOpen: false, bwLo: 300, bwHi: 3000, learn: "", prof: true, load: 23, lim: "-",
  ctrl: "MIX", takeover: "SOFT", wifi: true, spec: true, pickup: [], up: 12, ota: "",
  off: 0, floor: -20, bw: 50, hfRel: 0, hfPres: 0, vol: 6, reso: 3,
} satisfies DeviceStatus;

/** A session whose events the test raises; requests are recorded and answered ok. */
class FakeSession implements PanelSession {
  readonly events = new Emitter<SessionEvents>();
  readonly link: { kind: string; label: string };
  status: DeviceStatus | null = null;
  readonly sent: string[] = [];
  fail: string | null = null;

  constructor(label = "/dev/ttyUSB0", kind = "usb") {
    this.link = { kind, label };
  }
  on<K extends keyof SessionEvents>(
    event: K,
    listener: (data: SessionEvents[K]) => void,
  ): () => void {
    return this.events.on(event, listener);
  }
  request(keyword: string, argument = ""): Promise<string> {
    this.sent.push(argument === "" ? keyword : `${keyword} ${argument}`);
    return this.fail === null ? Promise.resolve("") : Promise.reject(new Error(this.fail));
  }
  set(key: string, value: number | string): Promise<string> {
    return this.request("SET", `${key}=${value}`);
  }
  /** A whole "#S" record. */
  full(fields: Partial<DeviceStatus> = {}): void {
    this.status = { ...baseStatus, ...fields } as DeviceStatus;
    this.events.emit("status", { status: this.status, changed: null });
  }
  /** An "#E" patch of the record held. */
  patch(fields: Record<string, unknown>): void {
    const status = this.status as DeviceStatus;
    Object.assign(status, fields);
    this.events.emit("status", { status, changed: new Set(Object.keys(fields)) });
  }
}

const text = (id: string): string => document.getElementById(id)?.textContent ?? "";
/** Lets one display frame pass: the panel draws the statuses that came since the last. */
const frame = (): void => {
  vi.advanceTimersToNextFrame();
};
const knobText = (panel: Panel, id: string): string =>
  panel.knobs.get(id)?.text.textContent ?? "";

let panel: Panel;
let session: FakeSession;

beforeEach(() => {
  vi.useFakeTimers();
  useDictionary(en);
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  panel = createPanel();
  session = new FakeSession();
  panel.attach(session);
  session.events.emit("info", info);
  session.full();
  frame();
});
afterEach(() => {
  vi.useRealTimers();
  useDictionary(en);
});

describe("what a status renders", () => {
  it("a whole record renders readouts, knobs and footer", () => {
    expect([text("r_mode"), text("r_band"), text("r_prof"), text("r_cpu")]).toEqual([
      "FILTER",
      "300–3000",
      "PRESENT",
      "23% · -",
    ]);
    expect(panel.knobs.size).toBe(info.params.length);
    expect(knobText(panel, "vol")).toBe("+6");
    expect(text("foot")).toBe("fw 7g.4 · 48 kHz · FFT 1024 · /dev/ttyUSB0 · up 12 s");
  });

  it("a patch of one parameter changes only that knob's elements", async () => {
    const seen: MutationRecord[] = [];
    const observer = new MutationObserver((records) => seen.push(...records));
    const all = { subtree: true, childList: true, attributes: true, characterData: true };
    observer.observe(document.body, all);
    session.patch({ vol: 7 });
    frame();
    await Promise.resolve();
    observer.disconnect();
    const vol = panel.knobs.get("vol")?.root;
    expect(seen.length).toBeGreaterThan(0);
    for (const record of seen) expect(vol?.contains(record.target)).toBe(true);
    expect(knobText(panel, "vol")).toBe("+7");
  });

  it("a patch draws the spectrum only when it carries a field the spectrum shows", () => {
    const view = panel.spectrum;
    if (view === null) throw new Error("no spectrum view");
    const set = vi.spyOn(view, "set");
    session.patch({ up: 13, load: 40, vol: 8, mode: "N" });
    frame();
    expect(set).not.toHaveBeenCalled();
    expect(text("r_cpu")).toBe("40% · -");
    for (const field of ["spec", "off", "bwOpen", "bwLo", "bwHi"]) {
      session.patch({ [field]: baseStatus[field as keyof typeof baseStatus] });
    }
    expect(set).toHaveBeenCalledTimes(5);
  });

  it("a knob that held a device value off takes it at the next status, whatever it carries", () => {
    const knob = panel.knobs.get("vol");
    knob?.nudge(1);
    vi.advanceTimersByTime(100);
    session.patch({ vol: 2 }); // within the hold-off: the user's value stays
    frame();
    expect(knob?.value).toBe(6.5);
    vi.advanceTimersByTime(700);
    session.patch({ up: 14 });
    frame();
    expect(knob?.value).toBe(2);
  });

  it("a takeover choice the device did not adopt is put back by any next status", () => {
    const select = document.getElementById("takeover") as HTMLSelectElement;
    select.value = "JUMP";
    select.dispatchEvent(new Event("change"));
    expect(session.sent).toEqual(["CTRL MIX JUMP"]);
    session.patch({ up: 13 });
    frame();
    expect(select.value).toBe("SOFT");
  });

  it("a control source change marks every potentiometer knob", () => {
    session.patch({ ctrl: "POT" });
    frame();
    const locked = [...panel.knobs].filter(([, k]) => k.root.classList.contains("locked"));
    expect(locked.map(([id]) => id)).toEqual(["off", "floor", "bw"]);
  });
});

describe("drawn once per display frame", () => {
  it("the statuses of one frame are drawn together at the frame, each text once, with every field any carried", () => {
    const foot = document.getElementById("foot");
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    session.patch({ up: 500 });
    frame();
    const once = observer.takeRecords().filter((r) => r.target === foot).length;
    expect(once).toBeGreaterThan(0);
    for (let up = 13; up <= 112; up++) session.patch({ up });
    session.patch({ mode: "N" });
    session.patch({ load: 40 });
    expect(observer.takeRecords()).toEqual([]);
    frame();
    expect([text("r_mode"), text("r_cpu")]).toEqual(["NOISE ONLY", "40% · -"]);
    expect(text("foot")).toMatch(/ · up 112 s$/);
    const writes = observer.takeRecords();
    observer.disconnect();
    expect(writes.filter((r) => r.target === foot)).toHaveLength(once);
  });

  it("a whole record among the patches of a frame draws everything", () => {
    session.patch({ up: 20 });
    session.full({ ctrl: "POT", up: 21 });
    session.patch({ mode: "N" });
    frame();
    const locked = [...panel.knobs].filter(([, k]) => k.root.classList.contains("locked"));
    expect(locked.map(([id]) => id)).toEqual(["off", "floor", "bw"]);
    expect([text("r_mode"), text("ctrlHelp")]).toEqual(["NOISE ONLY", en.ctrlPotHelp]);
    expect(text("foot")).toMatch(/ · up 21 s$/);
  });

  it("a status that cannot be drawn is thrown at once, for the session to report; the frame draws the rest", () => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => session.patch({ mode: "N", load: "high" })).toThrow(/load is not a number/);
    expect(() => session.patch({ pickup: "vol" })).toThrow(/pickup is not a list/);
    expect(() => session.patch({ up: 99 })).not.toThrow(); // no knob concerned
    frame();
    expect([text("r_mode"), text("r_cpu")]).toEqual(["NOISE ONLY", "23% · -"]);
    expect(text("foot")).toMatch(/ · up 99 s$/);
    expect(failures).toHaveBeenCalled();
  });

  it("attaching another session first draws what the one before sent, toggles included", () => {
    session.patch({ mode: "N", wifi: false });
    panel.attach(new FakeSession());
    expect([text("r_mode"), text("o_wifi")]).toEqual(["NOISE ONLY", "WiFi OFF"]);
  });
});

describe("toggle keys", () => {
  const pressed = (selector: string): (string | null)[] =>
    Array.from(document.querySelectorAll(selector), (key) => key.getAttribute("aria-pressed"));

  it("mode keys and source buttons are toggles from the start, none pressed", () => {
    document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
    createPanel();
    expect(pressed("[data-mode]")).toEqual(["false", "false", "false"]);
    expect(pressed("[data-ctrl]")).toEqual(["false", "false", "false"]);
  });

  it.each([
    { status: { mode: "F", ctrl: "MIX" }, modes: ["true", "false", "false"], sources: ["true", "false", "false"] },
    { status: { mode: "N", ctrl: "POT" }, modes: ["false", "false", "true"], sources: ["false", "true", "false"] },
    { status: { mode: "B", ctrl: "APP" }, modes: ["false", "true", "false"], sources: ["false", "false", "true"] },
    { status: { mode: "X", ctrl: "OTHER" }, modes: ["false", "false", "false"], sources: ["false", "false", "false"] },
  ])("pressed as lit with mode $status.mode and source $status.ctrl", ({ status, modes, sources }) => {
    session.patch({ mode: "B", ctrl: "APP" }); // from another state
    frame();
    session.patch(status);
    frame();
    expect(pressed("[data-mode]")).toEqual(modes);
    expect(pressed("[data-ctrl]")).toEqual(sources);
    const lit = (selector: string): string[] =>
      Array.from(document.querySelectorAll(selector), (k) => String(k.classList.contains("on")));
    expect(lit("[data-mode]")).toEqual(modes);
    expect(lit("[data-ctrl]")).toEqual(sources);
  });

  it("a status that changes neither writes no pressed state", () => {
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.body, { subtree: true, attributeFilter: ["aria-pressed"] });
    session.full();
    frame();
    session.patch({ mode: "F", ctrl: "MIX", up: 13 });
    frame();
    const writes = observer.takeRecords();
    observer.disconnect();
    expect(writes).toEqual([]);
  });
});

describe("the session it shows and sends through", () => {
  it("a new session's events replace the old one's, which reach nothing", () => {
    const next = new FakeSession("192.168.4.1", "wifi");
    panel.attach(next);
    session.full({ mode: "N" });
    frame();
    expect(text("r_mode")).toBe("FILTER");
    next.full({ mode: "B", up: 1 });
    frame();
    expect(text("r_mode")).toBe("PASSTHR.");
    // The old knobs stay until the new description, and send through the new session.
    panel.knobs.get("reso")?.nudge(1);
    expect(next.sent).toEqual(["SET reso=4"]);
    expect(session.sent).toEqual([]);
    expect(text("foot")).toBe("fw 7g.4 · 48 kHz · FFT 1024 · 192.168.4.1 · up 1 s");
  });

  it("a new session's description before its status builds knobs at their defaults", () => {
    const next = new FakeSession();
    panel.attach(next);
    next.events.emit("info", info);
    expect(knobText(panel, "reso")).toBe("5");
    next.full({ reso: 7 });
    frame();
    expect(knobText(panel, "reso")).toBe("7");
  });

  it("a new session's frames wait for its status; the old picture stays until then", () => {
    const view = panel.spectrum;
    if (view === null) throw new Error("no spectrum view");
    const set = vi.spyOn(view, "set");
    const next = new FakeSession();
    panel.attach(next);
    const frame = new Uint8Array([40, 50, 60, 70]);
    next.events.emit("spectrum", { input: frame.subarray(0, 2), output: frame.subarray(2) });
    next.events.emit("profile", new Uint8Array([90, 90]));
    expect(set).not.toHaveBeenCalled();
    next.full();
    expect(set).toHaveBeenCalledTimes(1);
    expect(set.mock.lastCall?.[0]).toMatchObject({
      inp: frame.subarray(0, 2),
      out: frame.subarray(2),
      profile: new Uint8Array([90, 90]),
      binHz: 46.875,
    });
  });

  it("without a session what is shown stays and nothing is sent", () => {
    panel.attach(null);
    session.full({ mode: "N" });
    frame();
    document.querySelector<HTMLElement>('[data-mode="B"]')?.click();
    document.getElementById("o_def")?.click();
    panel.knobs.get("reso")?.nudge(1);
    expect(session.sent).toEqual([]);
    expect(text("r_mode")).toBe("FILTER");
  });

  it("a failed request is logged as an [app] line", async () => {
    session.fail = "busy";
    document.querySelector<HTMLElement>('[data-mode="N"]')?.click();
    document.getElementById("k_learn")?.click();
    await vi.runAllTimersAsync();
    const lines = Array.from(document.querySelectorAll("#log > div.err"), (d) => d.textContent);
    expect(lines).toEqual(["[app] MODE N: busy", "[app] LEARN : busy"]);
  });
});

describe("retranslate", () => {
  it("redraws readouts, toggles and knob labels in the new language", () => {
    useDictionary(de);
    panel.retranslate();
    expect(text("r_prof")).toBe(de.present);
    expect(text("o_wifi")).toBe(`${de.wifi} ${de.on}`);
    expect(panel.knobs.get("off")?.dial.getAttribute("aria-label")).toBe(de.p_off);
    expect(text("foot")).toMatch(new RegExp(` · ${de.uptime} 12 s$`));
  });

  it("while learning the LEARN key, the readouts, the toggles and the footer take the new language", () => {
    session.patch({ learn: "run", mode: "B", prof: false, wifi: false });
    useDictionary(de);
    panel.retranslate();
    expect([text("learnTxt"), text("r_prof"), text("r_mode")]).toEqual([de.learning, de.learning, de.passthrough]);
    expect([text("o_wifi"), text("o_spec")]).toEqual([`${de.wifi} ${de.off}`, `${de.spectrum} ${de.on}`]);
    expect(text("ctrlHelp")).toBe(de.ctrlMixHelp);
    expect(text("foot")).toMatch(new RegExp(` · ${de.uptime} 12 s$`));
  });

  // A parameter with neither a label nor a name cannot make a knob.
  const gate = { id: "gate", min: 0, max: 1, step: 1, def: 0 };
  const all = info.params.length;
  it.each([
    {
      name: "a parameter that cannot make a knob",
      info: { ...info, params: [...info.params.slice(0, 3), gate, ...info.params.slice(3)] },
      status: {},
      knobs: all,
    },
    { name: "a description without a parameter list", info: { ...info, params: null }, status: {}, knobs: 0 },
    { name: "a status whose load is not a number", info, status: { load: "high" }, knobs: all },
  ])("$name: the other parts are redrawn, nothing is thrown, the failure goes to the console", ({
    info: described,
    status,
    knobs,
  }) => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => undefined);
    // What the panel cannot show it throws to the session, which logs the device's line.
    const shown = (raise: () => void): void => {
      try {
        raise();
      } catch {
        /* logged by the session */
      }
    };
    shown(() => session.events.emit("info", described as unknown as DeviceInfo));
    shown(() => session.full({ ...status, learn: "run" } as Partial<DeviceStatus>));
    failures.mockClear();
    useDictionary(de);
    expect(() => panel.retranslate()).not.toThrow();
    expect(failures).toHaveBeenCalled();
    expect(panel.knobs.size).toBe(knobs);
    if (knobs > 0) expect(panel.knobs.get("reso")?.dial.getAttribute("aria-label")).toBe(de.p_reso);
    expect(text("learnTxt")).toBe(de.learning);
    expect(text("o_wifi")).toBe(`${de.wifi} ${de.on}`);
    expect(text("foot")).toMatch(new RegExp(` · ${de.uptime} 12 s$`));
  });

  it("a description with a parameter that cannot make a knob builds the others at the status", () => {
    const described = { ...info, params: [gate, ...info.params] } as unknown as DeviceInfo;
    expect(() => session.events.emit("info", described)).toThrow(/gate/);
    expect([...panel.knobs.keys()]).toEqual(info.params.map((p) => p.id));
    expect(knobText(panel, "vol")).toBe("+6");
  });

  it.each([
    { name: "without a session", next: null },
    { name: "before the new session's first status", next: new FakeSession() },
  ])("$name the toggles keep their plain names", ({ next }) => {
    panel.attach(next);
    const wifi = document.getElementById("o_wifi");
    if (wifi) wifi.textContent = de.wifi; // as the texts were applied
    useDictionary(de);
    panel.retranslate();
    expect(text("o_wifi")).toBe(de.wifi);
    expect(text("r_prof")).toBe(de.present);
    expect(panel.knobs.get("off")?.dial.getAttribute("aria-label")).toBe(de.p_off);
  });
});
