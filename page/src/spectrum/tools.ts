// The tool row under the spectrum (peak hold, averaging, waterfall, freeze, save as picture) and
// the cursor's readout. The pointer over the canvas, a touch on it, or the arrow keys while it has
// focus place the cursor on a bin; the readout beside the tools names its frequency and levels in
// text (at once when the cursor moves, a few times a second as frames arrive), and a key press
// also says it to screen readers through a polite live region.
import { saveAndLog } from "../download";
import { byId } from "../dom";
import { appendLog } from "../log";
import { saveNote } from "../save-note";
import { fill, translate } from "../texts";
import { binAt, binCount, readingAt, readoutText, stepCursor } from "./cursor";
import { caption, type CaptionFacts, imageName, snapshot } from "./snapshot";
import { pageStore, readChoices, type Store, type ToolChoices, writeChoices } from "./settings";
import { AVERAGE_FRAMES } from "./tracks";
import type { SpectrumView } from "./view";

/** Where the cursor starts when the keyboard brings it: 1 kHz, inside any usual band. */
const FIRST_HZ = 1000;
/** Shortest time (ms) between two readings that new frames bring: a text that changes 60 times
 * a second cannot be read, four times a second can, and the page is spared a layout per frame. */
export const READOUT_EVERY = 250;

/** What the tools need from the panel: what the picture's caption names. */
export interface SpectrumToolsHost {
  caption(): CaptionFacts;
}

export class SpectrumTools {
  private choices: ToolChoices;
  private readonly avg: HTMLSelectElement | null;
  private readonly readout: HTMLElement | null;
  private readonly say: HTMLElement | null;
  /** The pointer is over the canvas (a mouse) or has touched it last. */
  private pointed = false;
  private focused = false;
  private saving = false;
  /** When the readout was last written, and the later writing that new frames have asked for. */
  private readAt = Number.NEGATIVE_INFINITY;
  private readLater: ReturnType<typeof setTimeout> | null = null;

  /** Finds the tool row, applies the kept choices to `view` and wires everything; once. */
  constructor(
    private readonly view: SpectrumView,
    private readonly host: SpectrumToolsHost,
    private readonly store: Store = pageStore,
  ) {
    this.choices = readChoices(store);
    this.avg = byId<HTMLSelectElement>("s_avg");
    this.readout = byId("s_read");
    this.say = byId("s_say");
    view.holdPeaks(this.choices.peaks);
    view.average(this.choices.average);
    view.showWaterfall(this.choices.waterfall);

    this.onToggle("s_peak", () => this.choose({ peaks: !this.choices.peaks }));
    this.onToggle("s_water", () => this.choose({ waterfall: !this.choices.waterfall }));
    this.onToggle("s_freeze", () => {
      view.freeze(!view.isFrozen);
      this.render();
    });
    this.avg?.addEventListener("change", () => {
      this.choose({ average: Number(this.avg?.value) || 1 });
    });
    byId("s_png")?.addEventListener("click", () => void this.savePicture());
    this.wireCursor();
    view.events.on("shown", () => this.frameShown());
    this.retranslate();
  }

  /** Writes the option texts and the readout in the current language. */
  retranslate(): void {
    const avg = this.avg;
    if (avg !== null) {
      if (avg.options.length !== AVERAGE_FRAMES.length) {
        avg.replaceChildren(
          ...AVERAGE_FRAMES.map((n) => {
            const option = document.createElement("option");
            option.value = String(n);
            return option;
          }),
        );
      }
      for (const option of avg.options) {
        const n = Number(option.value);
        option.text = n > 1 ? fill(translate("sAvgN"), { n }) : translate("sAvgOff");
      }
    }
    this.render();
    this.showReading(false);
  }

  /** Brings the toggles' pressed states and the select up to date. */
  private render(): void {
    press("s_peak", this.choices.peaks);
    press("s_water", this.choices.waterfall);
    press("s_freeze", this.view.isFrozen);
    if (this.avg !== null) this.avg.value = String(this.choices.average);
  }

  private choose(change: Partial<ToolChoices>): void {
    this.choices = { ...this.choices, ...change };
    writeChoices(this.store, this.choices);
    this.view.holdPeaks(this.choices.peaks);
    this.view.average(this.choices.average);
    this.view.showWaterfall(this.choices.waterfall);
    this.render();
  }

  private onToggle(id: string, act: () => void): void {
    byId(id)?.addEventListener("click", act);
  }

  private wireCursor(): void {
    const { view } = this;
    const cv = view.cv;
    const atPointer = (e: PointerEvent): void => {
      const span = view.plotSpan();
      const d = view.data;
      if (span === null || d === null) return;
      const px = e.clientX - cv.getBoundingClientRect().left;
      this.pointed = true;
      this.place(binAt(px, span.left, span.width, d.binHz, binCount(d, d.binHz)), false);
    };
    cv.addEventListener("pointermove", atPointer);
    cv.addEventListener("pointerdown", atPointer);
    cv.addEventListener("pointerleave", (e) => {
      // A finger lifted leaves its reading on show; a mouse that leaves takes it away.
      if (e.pointerType !== "mouse") return;
      this.pointed = false;
      if (!this.focused) this.place(null, false);
    });
    cv.addEventListener("focus", () => {
      this.focused = true;
      const d = view.data;
      if (view.cursor === null && d !== null && d.binHz > 0) {
        this.place(Math.round(FIRST_HZ / d.binHz), false);
      }
    });
    cv.addEventListener("blur", () => {
      this.focused = false;
      if (!this.pointed) this.place(null, false);
    });
    cv.addEventListener("keydown", (e) => {
      const d = view.data;
      if (d === null || e.altKey || e.ctrlKey || e.metaKey) return;
      const from = view.cursor ?? Math.round(FIRST_HZ / d.binHz);
      const to = stepCursor(e.key, from, binCount(d, d.binHz), d.binHz);
      if (to === null) return;
      e.preventDefault();
      this.place(to, true);
    });
  }

  /** Puts the cursor on `bin` (null hides it) and shows the reading there; `speak` also says it. */
  private place(bin: number | null, speak: boolean): void {
    this.view.cursor = bin;
    this.showReading(speak);
  }

  /** A new frame under the cursor: its reading, at most every READOUT_EVERY ms. */
  private frameShown(): void {
    if (this.view.cursor === null || this.readLater !== null) return;
    const wait = this.readAt + READOUT_EVERY - performance.now();
    if (wait <= 0) {
      this.showReading(false);
      return;
    }
    this.readLater = setTimeout(() => {
      this.readLater = null;
      this.showReading(false);
    }, wait);
  }

  private showReading(speak: boolean): void {
    this.readAt = performance.now();
    const bin = this.view.cursor;
    const d = this.view.data;
    let text = "";
    if (bin !== null && d !== null) {
      const reading = readingAt(bin, d, d.binHz);
      text = readoutText(reading, translate("sReadout"), fill);
    }
    const readout = this.readout;
    if (readout !== null && readout.textContent !== text) readout.textContent = text;
    if (speak && this.say !== null) this.say.textContent = text;
  }

  private async savePicture(): Promise<void> {
    if (this.saving) return;
    this.saving = true;
    const at = new Date();
    const name = imageName(at);
    try {
      const text = caption(at, this.host.caption());
      let blob: Blob;
      try {
        blob = await snapshot(this.view.cv, text, window.devicePixelRatio || 1);
      } catch {
        const failed = fill(translate("saveFailed"), { name, e: translate("sNoPicture") });
        appendLog(failed, "err");
        notePicture({ ok: false, text: failed });
        return;
      }
      notePicture(await saveAndLog(name, blob));
    } finally {
      this.saving = false;
    }
  }
}

const notePicture = saveNote("s_png", "sPng", "s_pngSay");

/** A toggle button's lit face and pressed state. */
function press(id: string, on: boolean): void {
  const button = byId(id);
  if (button === null) return;
  button.classList.toggle("on", on);
  const pressed = on ? "true" : "false";
  if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
}
