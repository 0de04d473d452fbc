// The page's language: chosen at start (remembered choice, else the browser's, else English),
// switched from either of the two language selects, remembered in local storage. Whatever draws
// its own texts hears of a switch through `onLanguageChange`.
import { de } from "./dictionaries/de";
import { en, type Dictionary } from "./dictionaries/en";
import { es } from "./dictionaries/es";
import { fr } from "./dictionaries/fr";
import { it } from "./dictionaries/it";
import { byId } from "./dom";
import { pageSettings } from "./storage";
import { applyTexts, useDictionary } from "./texts";

export type LanguageCode = "en" | "it" | "fr" | "es" | "de";

export interface Language {
  readonly code: LanguageCode;
  readonly name: string;
}

/** Table order is also the order of the options in both selects. */
const languageTable: ReadonlyArray<Language & { readonly dict: Dictionary }> = [
  { code: "en", name: "English", dict: en },
  { code: "it", name: "Italiano", dict: it },
  { code: "fr", name: "Français", dict: fr },
  { code: "es", name: "Español", dict: es },
  { code: "de", name: "Deutsch", dict: de },
];

/** Local storage item holding the user's last pick. */
export const LANG_KEY = "vl.lang";
const SELECT_IDS = ["lang", "c_lang"] as const;

let current: LanguageCode = "en";
const changeListeners: Array<() => void> = [];
/** Whether a device status is on the page, so the option toggles keep their ON/OFF texts. */
let statusShown: () => boolean = () => false;

/** Hears of every switch, after the page's marked texts are written in the new language;
 * listeners run in order of registration. Returns the function that stops this. */
export function onLanguageChange(listener: () => void): () => void {
  changeListeners.push(listener);
  return () => {
    const at = changeListeners.indexOf(listener);
    if (at >= 0) changeListeners.splice(at, 1);
  };
}

/** Makes `code` current when it is one of ours, else English; sets the document's `lang`. */
export function setLanguage(code: string): void {
  const entry = languageTable.find((l) => l.code === code) ?? languageTable[0];
  if (!entry) return;
  current = entry.code;
  useDictionary(entry.dict);
  document.documentElement.lang = entry.code;
}

export function currentLanguage(): LanguageCode {
  return current;
}

export function listLanguages(): Language[] {
  return languageTable.map(({ code, name }) => ({ code, name }));
}

/**
 * Chooses the start language: the remembered code (an unknown one gives English, without asking
 * the browser), else the browser's language tag.
 */
export function initLanguage(): void {
  const stored = pageSettings.read(LANG_KEY);
  if (stored !== "") {
    setLanguage(stored);
    return;
  }
  const tag = navigator.language || "en";
  setLanguage(tag.slice(0, 2).toLowerCase());
}

const selects = (): HTMLSelectElement[] =>
  SELECT_IDS.map((id) => byId(id)).filter(
    (el): el is HTMLSelectElement => el instanceof HTMLSelectElement,
  );

/**
 * Fills both selects with the languages, shows the current one and un-hides the header's.
 * `shown` tells a switch whether a device status is on the page, whose texts it must not undo.
 */
export function setupLanguageSelects(shown: () => boolean = () => false): void {
  statusShown = shown;
  for (const select of selects()) {
    select.replaceChildren(
      ...listLanguages().map(({ code, name }) => {
        const option = document.createElement("option");
        option.value = code;
        option.text = name;
        return option;
      }),
    );
    select.value = current;
    select.addEventListener("change", () => switchLanguage(select.value));
  }
  const header = byId("lang");
  if (header) header.hidden = false;
}

/**
 * The user picked `code` in either select: remember it, apply it everywhere, redraw. Never
 * throws: a part of the page that fails to redraw is reported on the console, and the others
 * are redrawn all the same.
 */
export function switchLanguage(code: string): void {
  pageSettings.write(LANG_KEY, code);
  setLanguage(code);
  for (const select of selects()) select.value = current;
  redraw(() => applyTexts(document, statusShown()));
  for (const listener of [...changeListeners]) redraw(listener);
}

function redraw(part: () => void): void {
  try {
    part();
  } catch (error) {
    console.error("language switch: redrawing a part of the page failed", error);
  }
}
