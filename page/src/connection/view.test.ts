// @vitest-environment happy-dom
// The connect dialog and the header as the page wires them to the manager: buttons as the host
// allows them, the typed host, the port picker, and the label on a language switch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../../index.html?raw";
import { de } from "../dictionaries/de";
import { en } from "../dictionaries/en";
import type { PortInfo } from "../bridge";
import type { HostFlags } from "../host";
import type { Link } from "../links/link";
import { type Deferred, deferred } from "../testing/deferred";
import { FakeLink } from "../testing/fake-link";
import { applyTexts, useDictionary } from "../texts";
import { createConnection, type ConnectionDeps } from "./index";

const text = (id: string): string => document.getElementById(id)?.textContent ?? "";
const hidden = (id: string): boolean => document.getElementById(id)?.hidden === true;

const desktop: HostFlags = {
  isDesktop: true,
  hasWebSerial: false,
  servedByDevice: false,
  secureOnly: false,
  fixedHost: "",
};

/** Every open attempt, in order; each is answered by the test. */
let opens: Array<{ name: string; answer: Deferred<Link> }>;

function started(flags: Partial<HostFlags> = {}, deps: Partial<ConnectionDeps> = {}) {
  const open = (name: string): Promise<Link> => {
    const answer = deferred<Link>();
    opens.push({ name, answer });
    return answer.promise;
  };
  const connection = createConnection(
    { ...desktop, ...flags },
    {
      openSerial: open,
      pickSerial: open.bind(null, "USB"),
      connectSocket: open,
      listPorts: async () => [
        { name: "/dev/ttyS0", label: "ttyS0", usb: false },
        { name: "/dev/ttyUSB0", label: "CP2102 (ttyUSB0)", usb: true },
      ],
      ...deps,
    },
  );
  connection.start();
  return connection;
}

async function openLatest(kind: "usb" | "wifi" = "usb"): Promise<FakeLink> {
  const attempt = opens.at(-1);
  if (!attempt) throw new Error("no open attempt");
  const link = new FakeLink(kind, attempt.name);
  attempt.answer.resolve(link);
  await vi.advanceTimersByTimeAsync(0);
  return link;
}

beforeEach(() => {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  window.localStorage.clear();
  useDictionary(en);
  opens = [];
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("in an ordinary browser", () => {
  it.each([
    { hasWebSerial: true, secureOnly: true },
    { hasWebSerial: false, secureOnly: false },
  ])("the dialog follows the host: %j", async (flags) => {
    const listPorts = vi.fn(async () => []);
    started({ isDesktop: false, ...flags }, { listPorts });
    await vi.advanceTimersByTimeAsync(0);
    const disabled = (id: string) => (document.getElementById(id) as HTMLButtonElement).disabled;
    expect(hidden("connect")).toBe(false);
    expect(hidden("c_ports")).toBe(true);
    expect(listPorts).not.toHaveBeenCalled();
    expect([disabled("c_usb"), hidden("c_usbNote")]).toEqual([!flags.hasWebSerial, flags.hasWebSerial]);
    expect([disabled("c_ws"), hidden("c_wsNote")]).toEqual([flags.secureOnly, !flags.secureOnly]);
    // Enter in the host field acts as the button, so does nothing while it is disabled.
    document.getElementById("c_host")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(opens).toHaveLength(flags.secureOnly ? 0 : 1);
  });
});

describe("the desktop dialog", () => {
  it("after Disconnect, a failing typed host is retried every 2000 ms", async () => {
    const { manager: m } = started({ fixedHost: "velmora.local" });
    await openLatest("wifi");
    await m.disconnect();
    expect(hidden("connect")).toBe(false);
    (document.getElementById("c_host") as HTMLInputElement).value = "  10.0.0.9 ";
    document.getElementById("c_ws")?.click();
    expect(opens.at(-1)?.name).toBe("10.0.0.9");
    opens.at(-1)?.answer.reject(new Error("timeout"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(opens.at(-1)?.name).toBe("10.0.0.9");
    expect(opens).toHaveLength(3);
    expect(text("c_msg")).toBe("Connecting...");
  });

  it("lists USB ports first, selects the remembered one, and opens the selected port", async () => {
    window.localStorage.setItem("vl.port", "/dev/ttyS0");
    started();
    await vi.advanceTimersByTimeAsync(0);
    const select = document.getElementById("c_port") as HTMLSelectElement;
    expect(Array.from(select.options, (o) => [o.value, o.text])).toEqual([
      ["/dev/ttyUSB0", "CP2102 (ttyUSB0)"],
      ["/dev/ttyS0", "ttyS0"],
    ]);
    expect(select.value).toBe("/dev/ttyS0");
    document.getElementById("c_usb")?.click();
    expect(opens.map((o) => o.name)).toEqual(["/dev/ttyS0"]);
    await openLatest();
    expect(hidden("connect")).toBe(true);
    expect([text("connLabel"), hidden("btnDisc")]).toEqual([
      "/dev/ttyS0 · Waiting for the device...",
      false,
    ]);
    expect(window.localStorage.getItem("vl.link")).toBe("usb");
  });
});

describe("the wait for the device to come back", () => {
  it("shows its note and Cancel after an unplug; Cancel hides them and hands focus on", async () => {
    let heard: (ports: PortInfo[]) => void = () => {};
    const logged: string[] = [];
    started(
      {},
      {
        watchPorts: (onPorts) => {
          heard = onPorts;
          return () => {};
        },
        log: (line) => void logged.push(line),
      },
    );
    applyTexts();
    await vi.advanceTimersByTimeAsync(0);
    expect(hidden("c_wait")).toBe(true);
    document.getElementById("c_usb")?.click();
    const link = await openLatest();
    await vi.advanceTimersByTimeAsync(1000);
    link.end("Input/output error");

    expect([hidden("connect"), hidden("c_wait"), text("c_msg")]).toEqual([
      false,
      false,
      "Disconnected (Input/output error)",
    ]);
    expect([text("c_waitNote"), text("c_waitCancel")]).toEqual([
      en.reconnectWait,
      en.reconnectCancel,
    ]);
    useDictionary(de);
    applyTexts();
    expect([text("c_waitNote"), text("c_waitCancel")]).toEqual([
      de.reconnectWait,
      de.reconnectCancel,
    ]);

    const cancel = document.getElementById("c_waitCancel") as HTMLButtonElement;
    cancel.focus();
    cancel.click();
    expect(hidden("c_wait")).toBe(true);
    expect(document.activeElement?.id).toBe("c_usb");
    heard([{ name: "/dev/ttyUSB0", label: "ttyUSB0", usb: true }]);
    await vi.advanceTimersByTimeAsync(0);
    expect([opens.length, logged]).toEqual([1, []]);
  });
});

describe("the dialog for the keyboard", () => {
  const focused = (): string => (document.activeElement as HTMLElement | null)?.id ?? "";
  const inert = (): string[] =>
    [...document.body.children].filter((e) => e.hasAttribute("inert")).map((e) => e.id || e.className);

  it.each([
    { ports: 2, listed: "two ports", expected: "c_usb" },
    { ports: 0, listed: "no port", expected: "c_refresh" },
  ])("with $listed focus rests on $expected, the page behind inert until attached", async ({
    ports,
    expected,
  }) => {
    const listed: PortInfo[] = [
      { name: "/dev/ttyUSB0", label: "ttyUSB0", usb: true },
      { name: "/dev/ttyS0", label: "ttyS0", usb: false },
    ].slice(0, ports);
    started({}, { listPorts: async () => listed });
    await vi.advanceTimersByTimeAsync(0);
    expect(focused()).toBe(expected);
    expect(inert()).toEqual(["app", "fw", "ask"]);
    if (ports === 0) return;
    document.getElementById("c_usb")?.click();
    await openLatest();
    expect(inert()).toEqual([]);
    // It opened from the page's start, where nothing had focus: the page keeps it.
    expect(focused()).toBe("");
  });

  it("Escape leaves the dialog open: it has no Close button", async () => {
    started();
    await vi.advanceTimersByTimeAsync(0);
    document.activeElement?.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
    );
    expect(hidden("connect")).toBe(false);
  });
});

describe("a language switch", () => {
  it("writes the no-ports hint anew, and a Refresh with ports still clears it", async () => {
    let listed: PortInfo[] = [];
    started({}, { listPorts: async () => listed });
    await vi.advanceTimersByTimeAsync(0);
    expect(text("c_msg")).toBe(en.noPorts);
    // What the page's switch does to every marked text.
    useDictionary(de);
    applyTexts();
    expect(text("c_msg")).toBe(de.noPorts);
    listed = [{ name: "/dev/ttyUSB0", label: "ttyUSB0", usb: true }];
    document.getElementById("c_refresh")?.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(text("c_msg")).toBe("");
  });

  it("leaves any other message as it was written, through a Refresh with ports", async () => {
    const connection = started();
    await vi.advanceTimersByTimeAsync(0);
    void connection.manager.connectUsbLink(false);
    opens.at(-1)?.answer.reject(new Error("gone"));
    await vi.advanceTimersByTimeAsync(0);
    useDictionary(de);
    applyTexts();
    document.getElementById("c_refresh")?.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(text("c_msg")).toBe("Connection failed: gone");
  });

  it("rewrites the label while nothing is open or being opened, and only then", async () => {
    const connection = started();
    await vi.advanceTimersByTimeAsync(0);
    useDictionary(de);
    connection.languageChanged();
    expect(text("connLabel")).toBe("Getrennt");

    void connection.manager.connectWifiLink("a.local", false);
    useDictionary(en);
    connection.languageChanged();
    expect(text("connLabel")).toBe("a.local · Verbindung wird hergestellt...");
    await openLatest("wifi");
    useDictionary(de);
    connection.languageChanged();
    expect(text("connLabel")).toBe("a.local · Waiting for the device...");
  });
});
