// The main panel: readouts, keys, knobs, footer and spectrum, made once at start-up. It shows
// what the attached session's events carry and sends requests only through that session. The
// device keeps all state: a press only sends a request, and the panel changes when the device's
// next status says so. A status renders only the parts whose fields it carried, and no more often
// than the display shows them: the statuses of one frame are drawn together at the frame, the
// fields any of them carried. The spectrum takes every status and frame at once (its averages
// count frames) and draws once per display frame by itself.
import type { DeviceInfo, DeviceStatus, SessionEvents, SpectrumFrame } from "../device";
import { byId } from "../dom";
import { errorText } from "../errors";
import { decimal, type Knob } from "../knob";
import { appendLog } from "../log";
import { type CaptionFacts, SpectrumTools, SpectrumView } from "../spectrum";
import { type Changed, touches } from "./changes";
import { Controls } from "./controls";
import { KnobGrid } from "./knobs";
import { checkReadouts, modeName, renderFooter, renderReadouts } from "./readouts";

/** Bin spacing (Hz) when the device does not state it. */
export const DEFAULT_BIN_HZ = 46.875;

/** Status fields the spectrum draws. */
const SPECTRUM_KEYS = ["spec", "off", "bwOpen", "bwLo", "bwHi"];

/** What the panel uses of a device session (`DeviceSession` is one): its link, its events and
 * its requests. Everything shown comes with the events. */
export interface PanelSession {
  readonly link: { readonly kind: string; readonly label: string };
  on<K extends keyof SessionEvents>(
    event: K,
    listener: (data: SessionEvents[K]) => void,
  ): () => void;
  request(keyword: string, argument?: string): Promise<string>;
  set(key: string, value: number | string): Promise<string>;
}

/** The "[app] " line of a failed request. */
export const failureLine = (what: string, error: unknown): string =>
  `[app] ${what}: ${errorText(error)}`;

export class Panel {
  readonly grid = new KnobGrid();
  readonly spectrum: SpectrumView | null;
  readonly spectrumTools: SpectrumTools | null;

  private session: PanelSession | null = null;
  private unsubscribe: (() => void)[] = [];
  /** What the panel shows; kept when the session goes, so that it stays under the dialog. */
  private info: DeviceInfo | null = null;
  private status: DeviceStatus | null = null;
  private label = "";
  /** The attached session has sent a status: the toggles may show ON or OFF. */
  private statusSeen = false;
  private frame: SpectrumFrame | null = null;
  private profile: Uint8Array | null = null;
  private readonly controls: Controls;
  /** Status fields not drawn yet: null for all of them, undefined for none. */
  private stale: Set<string> | null | undefined = undefined;
  /** The requested display frame that draws them, null when none is. */
  private drawing: number | null = null;

  /** Finds the panel's elements and wires its controls. */
  constructor() {
    this.controls = new Controls({
      send: (keyword, argument) => this.send(keyword, argument),
      status: () => (this.statusSeen ? this.status : null),
      linkKind: () => this.session?.link.kind ?? null,
    });
    const cv = byId("cv");
    this.spectrum = cv instanceof HTMLCanvasElement ? new SpectrumView(cv) : null;
    this.spectrumTools = this.spectrum
      ? new SpectrumTools(this.spectrum, { caption: () => this.captionFacts() })
      : null;
  }

  /**
   * Shows `session` from now on and sends through it; the previous session's events no longer
   * reach the panel. With null what is shown stays and nothing is sent.
   */
  attach(session: PanelSession | null): void {
    // What the session before sent is drawn as its own, before the toggles forget its status.
    this.renderStale();
    for (const off of this.unsubscribe) off();
    this.unsubscribe = [];
    this.session = session;
    this.statusSeen = false;
    if (session === null) return;
    this.label = session.link.label;
    // A session is attached before it starts: it has no frame or profile yet.
    this.frame = null;
    this.profile = null;
    this.unsubscribe = [
      session.on("info", (info) => this.showInfo(info)),
      session.on("status", ({ status, changed }) => {
        this.status = status;
        this.statusSeen = true;
        this.renderLater(changed);
        if (touches(changed, SPECTRUM_KEYS)) this.renderSpectrum();
        // A status that cannot be drawn is thrown now, for the session to report its line.
        checkReadouts(status, changed);
        this.grid.check(status, changed);
      }),
      session.on("spectrum", (frame) => {
        this.frame = frame;
        this.renderSpectrum();
      }),
      session.on("profile", (profile) => {
        this.profile = profile;
        this.renderSpectrum();
      }),
    ];
  }

  /**
   * Redraws every text of the panel in the current language: the knobs are built anew (their
   * labels and notes are written when built), then the whole status renders. Never throws: a
   * part that fails is reported on the console and the other parts are redrawn all the same.
   */
  retranslate(): void {
    const info = this.info;
    if (info) survive("knobs", () => this.buildKnobs(info));
    this.render(null, survive);
    survive("spectrum tools", () => this.spectrumTools?.retranslate());
  }

  /** What a saved picture of the spectrum names: the firmware and mode last shown. */
  captionFacts(): CaptionFacts {
    return {
      fw: this.info ? String(this.info.fw) : null,
      mode: this.status ? modeName(this.status["mode"]) : "",
    };
  }

  /** The attached session has sent a status, so the option toggles show ON or OFF. */
  get showsStatus(): boolean {
    return this.statusSeen;
  }

  /** The knobs of the current description, by parameter id, in the device's order. */
  get knobs(): ReadonlyMap<string, Knob> {
    return this.grid.knobs;
  }

  /**
   * Sends one request through the attached session; a failure becomes an "[app] " line in the
   * log. Without a session nothing happens.
   */
  send(keyword: string, argument = ""): void {
    const session = this.session;
    if (session === null) return;
    session.request(keyword, argument).catch((error: unknown) => {
      appendLog(failureLine(`${keyword} ${argument}`, error), "err");
    });
  }

  /** A knob's value as "SET id=value", through whichever session is attached at that moment. */
  private sendValue(id: string, value: number): void {
    const session = this.session;
    if (session === null) return;
    session.set(id, decimal(value)).catch((error: unknown) => {
      appendLog(failureLine(id, error), "err");
    });
  }

  /** A new description: the knobs are rebuilt and take the status at once. A new session's
   * description may come before its first status; the status held then is not its own. A
   * parameter that cannot make a knob is thrown once the others show the status. */
  private showInfo(info: DeviceInfo): void {
    this.info = info;
    let failure: { error: unknown } | null = null;
    try {
      this.buildKnobs(info);
    } catch (error) {
      failure = { error };
    }
    if (this.statusSeen) this.render(null);
    if (failure) throw failure.error;
  }

  private buildKnobs(info: DeviceInfo): void {
    this.grid.build(info.params, (id, value) => this.sendValue(id, value));
  }

  /**
   * Renders the parts of the panel that `changed` touches (null: all), in reading order, each
   * through `run`. By default a status it cannot render (a load that is not a number, a pick-up
   * that is not a list) throws, after rendering what came before.
   */
  private render(changed: Changed, run: (part: string, draw: () => void) => void = now): void {
    if (changed === null) this.dropStale();
    this.renderParts(changed, run);
    if (touches(changed, SPECTRUM_KEYS)) run("spectrum", () => this.renderSpectrum());
  }

  /** Renders what `changed` touches of everything but the spectrum. */
  private renderParts(changed: Changed, run: (part: string, draw: () => void) => void): void {
    const s = this.status;
    if (s === null) return;
    run("readouts", () => renderReadouts(s, changed));
    run("keys", () => this.controls.render(s, changed, this.statusSeen));
    run("knob values", () => this.grid.render(s, changed));
    if (touches(changed, ["up"])) run("footer", () => renderFooter(this.info, this.label, s["up"]));
  }

  /** Notes the fields a status changed and asks for one drawing of all noted in the next frame. */
  private renderLater(changed: Changed): void {
    const stale = this.stale;
    if (changed === null || stale === null) this.stale = null;
    else if (stale === undefined) this.stale = new Set(changed);
    else for (const key of changed) stale.add(key);
    this.drawing ??= requestAnimationFrame(() => {
      this.drawing = null;
      this.renderStale();
    });
  }

  /** Draws now what the statuses since the last frame changed. A part that fails was reported
   * with its status; here it only goes to the console, and the other parts are drawn. */
  renderStale(): void {
    const changed = this.stale;
    this.dropStale();
    if (changed !== undefined) this.renderParts(changed, survive);
  }

  private dropStale(): void {
    this.stale = undefined;
    if (this.drawing !== null) cancelAnimationFrame(this.drawing);
    this.drawing = null;
  }

  /** Hands the latest frame, the profile and the status's band and offset to the view; only once
   * the attached session has sent a status, which the picture needs. */
  private renderSpectrum(): void {
    const s = this.status;
    const view = this.spectrum;
    if (!this.statusSeen || s === null || view === null) return;
    const streaming = s["spec"] === true;
    const binHz = this.info?.binHz;
    view.set({
      inp: streaming ? (this.frame?.input ?? null) : null,
      out: streaming ? (this.frame?.output ?? null) : null,
      profile: this.profile,
      binHz: typeof binHz === "number" ? binHz : DEFAULT_BIN_HZ,
      off: typeof s["off"] === "number" ? s["off"] : 0,
      bwOpen: s["bwOpen"] === true,
      bwLo: Number(s["bwLo"]),
      bwHi: Number(s["bwHi"]),
    });
  }
}

/** Draws a part of the panel; what it throws goes on to the caller. */
const now = (_part: string, draw: () => void): void => draw();

/** Draws a part of the panel; what it throws is reported on the console and goes no further. */
function survive(part: string, draw: () => void): void {
  try {
    draw();
  } catch (error) {
    console.error(`panel: redrawing the ${part} failed`, error);
  }
}

/** The page's panel; made once, after the document is there. */
export const createPanel = (): Panel => new Panel();
