import { describe, expect, it } from "vitest";
import { de } from "./de";
import { en, type Dictionary, type TextKey } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { it as itDict } from "./it";

const others: ReadonlyArray<[string, Dictionary]> = [
  ["it", itDict],
  ["fr", fr],
  ["es", es],
  ["de", de],
];
const keys = Object.keys(en).sort();
const placeholders = (text: string): string[] => (text.match(/\{\w+\}/g) ?? []).sort();

describe.each(others)("the %s dictionary", (_, dict) => {
  it("holds exactly the English keys, each with the English placeholders", () => {
    expect(Object.keys(dict).sort()).toEqual(keys);
    for (const key of keys as TextKey[]) {
      expect([key, placeholders(dict[key])]).toEqual([key, placeholders(en[key])]);
    }
  });

  it("writes the decimal with a comma", () => {
    expect(dict.learnHint).toContain("~1,6 s");
  });
});

// Which texts stay English: exactly these, no more and no fewer.
it.each([
  ["it", itDict, ["learn", "ctrlApp", "wifi", "on", "off", "p_reso"]],
  ["fr", fr, ["mode", "learn", "options", "wifi", "on", "off", "logPause", "p_reso", "aModes"]],
  ["es", es, ["learn", "control", "ctrlApp", "wifi", "on", "off", "p_reso"]],
  ["de", de, ["band", "cpu", "filter", "learn", "ctrlApp", "logPause", "p_bw", "p_reso", "fwBusy"]],
] as const)("%s keeps English exactly where intended", (_, dict, same) => {
  const equal = (keys as TextKey[]).filter((key) => dict[key] === en[key]);
  expect(equal.sort()).toEqual([...same].sort());
});

it.each([
  ["learn", "LEARN", "LEARN", "LEARN", "LEARN"],
  ["p_reso", "RESO", "RESO", "RESO", "RESO"],
  ["wifi", "WiFi", "WiFi", "WiFi", "WLAN"],
  ["on", "ON", "ON", "ON", "EIN"],
  ["off", "OFF", "OFF", "OFF", "AUS"],
  ["ctrlApp", "APP", "APPLI", "APP", "APP"],
  ["mode", "MODO", "MODE", "MODO", "MODUS"],
  ["passthrough", "DIRETTO", "DIRECT", "DIRECTO", "DIREKT"],
  ["p_vol", "GUADAGNO", "GAIN", "GANANCIA", "PEGEL"],
  ["fwBusy", "AGGIORNAMENTO", "MISE À JOUR", "ACTUALIZANDO", "UPDATE"],
  ["uptime", "attivo da", "actif depuis", "activo desde hace", "läuft seit"],
  [
    "connectTitle",
    "Collegati al Velmora",
    "Connexion au Velmora",
    "Conectar al Velmora",
    "Mit dem Velmora verbinden",
  ],
  [
    "fwWriting",
    "Scrittura… {p}%. Non scollegare il cavo.",
    "Écriture… {p} %. Ne débranchez pas le câble.",
    "Escribiendo… {p}%. No desconecte el cable.",
    "Schreiben… {p} %. Kabel nicht trennen.",
  ],
  [
    "fwBadMarker",
    "non è un firmware Velmora (o è precedente alla 7g.0)",
    "ce n’est pas un firmware Velmora (ou il est antérieur à la 7g.0)",
    "no es un firmware de Velmora (o es anterior a la 7g.0)",
    "keine Velmora-Firmware (oder älter als 7g.0)",
  ],
] as const)("%s reads as intended in every language", (key, itText, frText, esText, deText) => {
  expect([itDict[key], fr[key], es[key], de[key]]).toEqual([itText, frText, esText, deText]);
});

describe("French typography", () => {
  it("puts a blank before every colon, question mark and per-cent sign", () => {
    // "://" belongs to an address, not to the sentence.
    const tight = (keys as TextKey[]).filter((key) =>
      /[^ ][:?%]/.test(fr[key].replace(/:\/\//g, "")),
    );
    expect(tight).toEqual([]);
  });

  it("gives the file size in Ko", () => {
    expect(fr.fwReady).toMatch(/^\{name\}, \{kb\} Ko : /);
  });
});

it.each(others)("%s names the tools and the default address as they are", (_, dict) => {
  for (const name of ["PlatformIO", "PuTTY", "Teleplot"]) expect(dict.portBusy).toContain(name);
  for (const name of ["Chrome", "Edge", "Opera", "Firefox 151+"]) {
    expect(dict.usbNote).toContain(name);
  }
  expect(dict.wifiNote).toContain("http://velmora.local");
  expect(dict.fwHint).toContain(".pio/build/esp32dev/firmware.bin");
});

// A button named by a longer title must still be named by what it shows (speech input says the
// visible word): the shown text is a run of whole words of the title, outside its parentheses.
const words = (text: string): string[] =>
  text
    .replace(/\([^()]*\)/g, " ")
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "");
const containsRun = (title: string, shown: string): boolean => {
  const t = words(title);
  const s = words(shown);
  return t.some((_, at) => s.every((w, k) => t[at + k] === w));
};

it.each([["en", en] as const, ...others])("%s: each titled button's title holds its shown text", (_, dict) => {
  const titled: ReadonlyArray<[TextKey, TextKey[]]> = [
    ["logPauseTitle", ["logPause", "logResume"]],
    ["clearLogTitle", ["clearLog"]],
  ];
  for (const [title, shown] of titled) {
    for (const key of shown) expect([title, key, containsRun(dict[title], dict[key])]).toEqual([title, key, true]);
  }
});
