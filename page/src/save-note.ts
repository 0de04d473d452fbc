// A save's outcome beside its button: for a moment the button's label says "Saved" or "Not
// saved" in the matching colour, and a polite live region beside it says which file, or why not,
// for those who do not see the button change.
import { byId } from "./dom";
import type { TextKey } from "./dictionaries/en";
import type { SaveOutcome } from "./download";
import { fill, translate } from "./texts";

/** How long the button says how its save went. */
export const SAVE_NOTE_MS = 1500;

/** Tells the outcome of `buttonId`'s saves on its label (the span with `labelKey`, given back
 * afterwards) and in the live region `sayId`. */
export function saveNote(buttonId: string, labelKey: TextKey, sayId: string): (o: SaveOutcome) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (outcome) => {
    const button = byId(buttonId);
    const label = button?.querySelector<HTMLElement>(`[data-t="${labelKey}"]`) ?? null;
    if (button === null || label === null) return;
    const flash = translate(outcome.ok ? "saved" : "notSaved");
    label.textContent = flash;
    // A button named by its title: the name starts with what it shows meanwhile.
    const tt = button.dataset["tt"];
    if (tt !== undefined) button.setAttribute("aria-label", `${flash}: ${translate(tt)}`);
    button.classList.toggle("saved", outcome.ok);
    button.classList.toggle("unsaved", !outcome.ok);
    const say = byId(sayId);
    if (say !== null) {
      say.textContent = outcome.ok ? fill(translate("savedTo"), { path: outcome.name }) : outcome.text;
    }
    clearTimeout(timer);
    timer = setTimeout(() => {
      label.textContent = translate(labelKey);
      if (tt !== undefined) button.setAttribute("aria-label", translate(tt));
      button.classList.remove("saved", "unsaved");
    }, SAVE_NOTE_MS);
  };
}
