// The spectrum as a picture file: the canvas as shown (grid, waterfall, curves) on the LCD ground,
// with a caption line under it naming when, which firmware and which mode.
import { localDate, localTime } from "../local-time";
import { FONT, LABEL, LCD } from "./palette";

/** What the caption names besides the time. */
export interface CaptionFacts {
  /** The firmware version; null when no device has described itself. */
  fw: string | null;
  /** The mode's name as the panel shows it; "" when not known. */
  mode: string;
}

/** Local date and time as "2025-03-07 14:05:09". */
export const stamp = (at: Date): string => `${localDate(at)} ${localTime(at, "second")}`;

/** The file's name, e.g. "velmora-spectrum-2025-03-07-140509.png": sorts by time, no colons. */
export const imageName = (at: Date): string =>
  `velmora-spectrum-${stamp(at).replace(" ", "-").replaceAll(":", "")}.png`;

/** The caption line, e.g. "Velmora · 2025-03-07 14:05:09 · fw 7g.4 · FILTER". */
export function caption(at: Date, facts: CaptionFacts): string {
  const parts = ["Velmora", stamp(at), `fw ${facts.fw ?? "–"}`];
  if (facts.mode !== "") parts.push(facts.mode);
  return parts.join(" · ");
}

/** The picture of `cv` with `text` under it, as PNG; rejects when the browser cannot make it. */
export function snapshot(cv: HTMLCanvasElement, text: string, ratio: number): Promise<Blob> {
  const r = ratio > 0 ? ratio : 1;
  const strip = Math.round(20 * r);
  const out = document.createElement("canvas");
  out.width = cv.width;
  out.height = cv.height + strip;
  const ctx = out.getContext("2d");
  if (ctx === null) return Promise.reject(new Error("no 2D canvas for the picture"));
  ctx.fillStyle = LCD;
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(cv, 0, 0);
  ctx.font = `${11 * r}px ${FONT}`;
  ctx.fillStyle = LABEL;
  ctx.textBaseline = "middle";
  ctx.fillText(text, 4 * r, cv.height + strip / 2, out.width - 8 * r);
  return new Promise((resolve, reject) => {
    out.toBlob((blob) => {
      if (blob) resolve(blob);
      else reject(new Error("the browser made no PNG of the spectrum"));
    }, "image/png");
  });
}
