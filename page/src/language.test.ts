// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";

type Modules = {
  language: typeof import("./language");
  texts: typeof import("./texts");
  log: typeof import("./log");
  connection: typeof import("./connection");
};
let m: Modules;

const el = <T extends HTMLElement = HTMLElement>(id: string): T => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no #${id}`);
  return found as T;
};
const selectShown = (id: string): string => {
  const select = el<HTMLSelectElement>(id);
  return select.options[select.selectedIndex]?.text ?? "";
};

/** A fresh page and fresh modules, with the browser reporting `tag`. */
async function startPage(tag: string, statusShown?: () => boolean): Promise<void> {
  document.documentElement.lang = "en";
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.spyOn(navigator, "language", "get").mockReturnValue(tag);
  vi.resetModules();
  m = {
    language: await import("./language"),
    texts: await import("./texts"),
    log: await import("./log"),
    connection: await import("./connection"),
  };
  m.language.initLanguage();
  m.language.setupLanguageSelects(statusShown);
  m.texts.applyTexts();
  m.log.initLog();
  // As the page wires a switch to the parts that draw their own texts (no link is open here).
  const connection = m.connection.createConnection(HOST, { listPorts: async () => [] });
  m.language.onLanguageChange(() => {
    connection.languageChanged();
    m.log.renderLogControls();
  });
}

const HOST = {
  isDesktop: true,
  hasWebSerial: false,
  servedByDevice: false,
  secureOnly: false,
  fixedHost: "",
};

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("initLanguage", () => {
  it.each([
    ["nothing stored, browser it-IT", null, "it-IT", "it", "Italiano"],
    ["nothing stored, browser DE", null, "DE", "de", "Deutsch"],
    ["nothing stored, browser pt-BR", null, "pt-BR", "en", "English"],
    ["nothing stored, no browser tag", null, "", "en", "English"],
    ["fr stored on a German system", "fr", "de-DE", "fr", "Français"],
    ["an unknown code stored on a German system", "pt", "de-DE", "en", "English"],
  ])("%s", async (_, stored, tag, code, name) => {
    if (stored !== null) localStorage.setItem("vl.lang", stored);
    await startPage(tag);
    expect(m.language.currentLanguage()).toBe(code);
    expect(document.documentElement.lang).toBe(code);
    expect([selectShown("lang"), selectShown("c_lang")]).toEqual([name, name]);
  });

  it("falls back to the browser when storage refuses access", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    await startPage("es-ES");
    expect(m.language.currentLanguage()).toBe("es");
  });

  it("writes the chosen language into the page and shows the header select", async () => {
    await startPage("it-IT");
    expect(document.querySelector('[data-t="connectTitle"]')?.textContent).toBe(
      "Collegati al Velmora",
    );
    expect(el("lang").hidden).toBe(false);
  });
});

it("lists the five languages in their fixed order", async () => {
  await startPage("en");
  expect(m.language.listLanguages().map((l) => `${l.code}:${l.name}`)).toEqual([
    "en:English",
    "it:Italiano",
    "fr:Français",
    "es:Español",
    "de:Deutsch",
  ]);
  for (const id of ["lang", "c_lang"]) {
    expect(Array.from(el<HTMLSelectElement>(id).options, (o) => o.value)).toEqual([
      "en",
      "it",
      "fr",
      "es",
      "de",
    ]);
  }
});

describe("switching", () => {
  const pick = (id: string, code: string): void => {
    const select = el<HTMLSelectElement>(id);
    select.value = code;
    select.dispatchEvent(new Event("change"));
  };

  it.each([
    ["lang", "c_lang"],
    ["c_lang", "lang"],
  ])("from %s also moves %s, the document and the remembered choice", async (from, other) => {
    await startPage("en-US");
    pick(from, "de");
    expect(el<HTMLSelectElement>(other).value).toBe("de");
    expect(el<HTMLSelectElement>(from).value).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem("vl.lang")).toBe("de");
    expect(el("connLabel").textContent).toBe("Getrennt");
    expect(document.querySelector('[data-t="connectTitle"]')?.textContent).toBe(
      "Mit dem Velmora verbinden",
    );
  });

  it("still takes effect when storage refuses the write", async () => {
    await startPage("en-US");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    pick("lang", "fr");
    expect(m.language.currentLanguage()).toBe("fr");
    expect(el<HTMLSelectElement>("c_lang").value).toBe("fr");
  });

  it("while the log is paused, the pause button offers to resume in the new language", async () => {
    await startPage("en-US");
    m.log.toggleLogPause();
    pick("c_lang", "es");
    expect(el("logPauseTxt").textContent).toBe("Reanudar");
  });
});

describe("a switch while a device status is shown", () => {
  it.each([
    { shown: false, wifi: "WLAN" },
    { shown: true, wifi: "WiFi ON" },
  ])("leaves the toggles' status texts to the panel: shown $shown gives $wifi", async ({ shown, wifi }) => {
    await startPage("en-US", () => shown);
    el("o_wifi").textContent = "WiFi ON"; // as a status wrote it
    m.language.switchLanguage("de");
    expect(el("o_wifi").textContent).toBe(wifi);
    expect(el("logPauseTxt").textContent).toBe("Pause");
    expect(document.querySelector('[data-t="mode"]')?.textContent).toBe("MODUS");
  });

  it("a part that fails to redraw is reported; the others are redrawn and nothing escapes", async () => {
    await startPage("en-US");
    const failures = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const heard: string[] = [];
    m.language.onLanguageChange(() => {
      throw new Error("knobs");
    });
    m.language.onLanguageChange(() => heard.push(m.language.currentLanguage()));
    m.log.toggleLogPause();
    expect(() => m.language.switchLanguage("it")).not.toThrow();
    expect(heard).toEqual(["it"]);
    expect(el("logPauseTxt").textContent).toBe("Riprendi");
    expect(el("connLabel").textContent).toBe("Disconnesso");
    expect(document.querySelector('[data-t="connectTitle"]')?.textContent).toBe("Collegati al Velmora");
    expect(failures.mock.calls.map(([, error]) => (error as Error).message)).toEqual(["knobs"]);
  });
});

describe("onLanguageChange", () => {
  it("tells each listener of every switch once the marked texts are in the new language", async () => {
    await startPage("en-US");
    const heard: string[] = [];
    const stop = m.language.onLanguageChange(() =>
      heard.push(document.querySelector('[data-t="connectTitle"]')?.textContent ?? ""),
    );
    m.language.switchLanguage("it");
    stop();
    m.language.switchLanguage("de");
    expect(heard).toEqual(["Collegati al Velmora"]);
  });
});
