// Dictionary lookup and writing texts into the elements that name a key. Every text the page
// shows (apart from numbers, units and device values) comes through `translate`.
import { en, type Dictionary } from "./dictionaries/en";

let current: Dictionary = en;

const lookup = (dict: Dictionary, key: string): string | undefined =>
  Object.hasOwn(dict, key) ? (dict as Readonly<Record<string, string>>)[key] : undefined;

/** Makes `dict` the current language's dictionary; English stays the fallback. */
export function useDictionary(dict: Dictionary): void {
  current = dict;
}

/** The current language's text for `key`, else the English one, else "" (no text). */
export function translate(key: string): string {
  return lookup(current, key) ?? lookup(en, key) ?? "";
}

/**
 * Replaces each "{name}" of `text` by `values[name]` in one pass: values are inserted as they
 * stand, so braces inside a value are never taken for a placeholder. Unknown names stay.
 */
export function fill(text: string, values: Readonly<Record<string, string | number>>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

/**
 * Writes the current language into `root`: text of `data-t`, aria-label of `data-ta`, title and
 * aria-label of `data-tt`, the takeover options, and the option buttons' plain names unless a
 * device status already gives them their ON/OFF texts (`statusShown`).
 */
export function applyTexts(root: ParentNode = document, statusShown = false): void {
  for (const el of root.querySelectorAll<HTMLElement>("[data-t]")) {
    el.textContent = translate(el.dataset["t"] ?? "");
  }
  for (const el of root.querySelectorAll<HTMLElement>("[data-ta]")) {
    el.setAttribute("aria-label", translate(el.dataset["ta"] ?? ""));
  }
  for (const el of root.querySelectorAll<HTMLElement>("[data-tt]")) {
    const text = translate(el.dataset["tt"] ?? "");
    el.title = text;
    el.setAttribute("aria-label", text);
  }
  const takeover = root.querySelector<HTMLSelectElement>("#takeover");
  const [soft, jump] = takeover ? Array.from(takeover.options) : [];
  if (soft) soft.text = translate("soft");
  if (jump) jump.text = translate("jump");
  if (!statusShown) {
    const wifi = root.querySelector("#o_wifi");
    const spec = root.querySelector("#o_spec");
    if (wifi) wifi.textContent = translate("wifi");
    if (spec) spec.textContent = translate("spectrum");
  }
}
