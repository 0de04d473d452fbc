// @vitest-environment happy-dom
// A save's outcome on its own button and in the live region beside it, for each button that saves.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";
import { SAVE_NOTE_MS, saveNote } from "./save-note";
import { applyTexts } from "./texts";

const el = (id: string): HTMLElement => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no #${id}`);
  return found;
};

beforeEach(() => {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  applyTexts();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe.each([
  { button: "logSave", key: "logSave" as const, say: "logSaveSay", idle: "Save" },
  { button: "s_png", key: "sPng" as const, say: "s_pngSay", idle: "Save image" },
])("the $button button", ({ button, key, say, idle }) => {
  const label = (): string => el(button).querySelector(`[data-t="${key}"]`)?.textContent ?? "";

  it("says Saved and names the file written, then its own name again after 1.5 s", () => {
    expect(label()).toBe(idle);
    const note = saveNote(button, key, say);
    note({ ok: true, name: "velmora-log (1).txt" });
    expect(label()).toBe("Saved");
    expect(el(button).classList.contains("saved")).toBe(true);
    expect(el(say).textContent).toBe("Saved to velmora-log (1).txt");
    expect(el(say).getAttribute("role")).toBe("status");
    // Named by what it shows while it shows it, by its title again afterwards.
    const title = el(button).getAttribute("title");
    expect(el(button).getAttribute("aria-label")).toBe(`Saved: ${title}`);

    // A second save restarts the time: the label stays for 1.5 s from the last outcome.
    vi.advanceTimersByTime(SAVE_NOTE_MS - 1);
    note({ ok: false, text: "Could not save x.txt: no space left on the disk" });
    expect(label()).toBe("Not saved");
    expect(el(button).classList.contains("saved")).toBe(false);
    expect(el(button).classList.contains("unsaved")).toBe(true);
    expect(el(say).textContent).toBe("Could not save x.txt: no space left on the disk");
    vi.advanceTimersByTime(SAVE_NOTE_MS - 1);
    expect(label()).toBe("Not saved");
    vi.advanceTimersByTime(1);
    expect(label()).toBe(idle);
    expect(el(button).getAttribute("aria-label")).toBe(title);
    expect(el(button).className).not.toMatch(/saved/);
  });
});
