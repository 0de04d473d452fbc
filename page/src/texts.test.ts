// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import page from "../index.html?raw";
import { en, type Dictionary } from "./dictionaries/en";
import { applyTexts, fill, translate, useDictionary } from "./texts";

const body = (): string => new DOMParser().parseFromString(page, "text/html").body.innerHTML;

describe("translate", () => {
  afterEach(() => useDictionary(en));

  it.each([
    ["a key of the current dictionary", "learn", "IMPARA"],
    ["an empty text, kept as it is", "open", ""],
    ["a key the current language lacks: English", "band", "BAND"],
    ["a key no dictionary holds: no text", "nothing", ""],
    ["a knob label of an unknown parameter: no text", "p_unknown", ""],
    ["an inherited object property is not a key", "toString", ""],
  ])("%s", (_, key, text) => {
    const partial = { learn: "IMPARA", open: "" } as unknown as Dictionary;
    useDictionary(partial);
    expect(translate(key)).toBe(text);
  });
});

describe("fill", () => {
  it.each([
    ["fwCurrent", { v: "7g.3" }, "Firmware on the device: 7g.3"],
    ["fwCurrent", { v: "{v}{cur}" }, "Firmware on the device: {v}{cur}"],
    ["fwWriting", { p: 42 }, "Writing… 42%. Do not disconnect the cable."],
    [
      "fwReady",
      { name: "a{kb}.bin", kb: 912, v: "7g.4", cur: "7g.3" },
      "a{kb}.bin, 912 KB: firmware 7g.4 will replace 7g.3. The filter stops during the update (about 30 s): do not disconnect the cable.",
    ],
    ["fwFailed", { e: "no answer" }, "Update failed: no answer. The device keeps firmware {v}."],
  ] as const)("%s with %j", (key, values, text) => {
    expect(fill(translate(key), values)).toBe(text);
  });
});

describe("applyTexts", () => {
  beforeEach(() => {
    document.body.innerHTML = body();
  });

  it("gives every bound element the English text of its key", () => {
    applyTexts();
    const bound = document.querySelectorAll<HTMLElement>("[data-t],[data-ta],[data-tt]");
    expect(bound.length).toBeGreaterThan(40);
    for (const el of bound) {
      const { t, ta, tt } = el.dataset;
      if (t !== undefined) expect(el.textContent).toBe(en[t as keyof typeof en]);
      if (ta !== undefined) expect(el.getAttribute("aria-label")).toBe(en[ta as keyof typeof en]);
      if (tt !== undefined) {
        expect(el.title).toBe(en[tt as keyof typeof en]);
        expect(el.getAttribute("aria-label")).toBe(en[tt as keyof typeof en]);
      }
    }
    const takeover = document.querySelector<HTMLSelectElement>("#takeover");
    expect(Array.from(takeover?.options ?? [], (o) => [o.value, o.text])).toEqual([
      ["SOFT", "pick up"],
      ["JUMP", "jump"],
    ]);
  });

  it("names the option buttons plainly only while no device status shows them", () => {
    applyTexts();
    expect(document.getElementById("o_wifi")?.textContent).toBe("WiFi");
    expect(document.getElementById("o_spec")?.textContent).toBe("Spectrum");
    document.getElementById("o_wifi")!.textContent = "WiFi ON";
    applyTexts(document, true);
    expect(document.getElementById("o_wifi")?.textContent).toBe("WiFi ON");
  });

  it("sets run-time texts back to their key's text", () => {
    const learn = document.getElementById("learnTxt")!;
    learn.textContent = "LEARNING";
    applyTexts();
    expect(learn.textContent).toBe("LEARN");
  });

  it("points the WiFi note at the device's default address", () => {
    expect(translate("wifiNote")).toContain("open http://velmora.local instead.");
  });
});
