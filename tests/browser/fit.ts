// Whether a row of controls fits the window: the sizes every layout check runs at, and what
// breaks a row's fit.
import type { Page } from "@playwright/test";

/** Window sizes from the minimum up: short landscape at several widths, medium, wide, portrait. */
export const WINDOW_SIZES: readonly (readonly [number, number])[] = [
  [380, 360],
  [500, 400],
  [620, 400],
  [740, 340],
  [800, 600],
  [1280, 880],
  [390, 844],
];

/** Where a row lives: its panel, its parts, and optionally what it must stay above. */
export interface Row {
  panel: string;
  parts: string;
  above?: string;
}

/** What breaks a row's fit: a shown part outside its panel or over what it must stay above, two
 * parts that meet, a text cut off inside its part, a control under 24 x 24 px. */
export const rowFaults = (page: Page, row: Row): Promise<string[]> =>
  page.evaluate(({ panel: panelSel, parts: partsSel, above }) => {
    const panel = document.querySelector(panelSel)?.getBoundingClientRect();
    if (!panel) throw new Error(`no ${panelSel}`);
    const limit = above === undefined ? undefined : document.querySelector(above)?.getBoundingClientRect();
    if (above !== undefined && !limit) throw new Error(`no ${above}`);
    const parts = [...document.querySelectorAll<HTMLElement>(partsSel)].filter((e) => e.checkVisibility());
    const name = (e: Element): string => e.id || e.className;
    const out: string[] = [];
    for (const e of parts) {
      const r = e.getBoundingClientRect();
      if (r.left < panel.left - 0.5 || r.right > panel.right + 0.5) out.push(`${name(e)} outside the panel`);
      if (limit && r.bottom > limit.top + 0.5) out.push(`${name(e)} over ${above ?? ""}`);
      if (e.scrollWidth > e.clientWidth + 1) out.push(`${name(e)} cuts its text`);
      if (e.matches("button, select, input") && (r.width < 24 || r.height < 24)) {
        out.push(`${name(e)} ${r.width}x${r.height}`);
      }
    }
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        const a = parts[i]?.getBoundingClientRect();
        const b = parts[j]?.getBoundingClientRect();
        if (!a || !b || a.width === 0 || b.width === 0) continue;
        const meet =
          Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
          Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
        if (meet) out.push(`${name(parts[i] as Element)} meets ${name(parts[j] as Element)}`);
      }
    }
    return out;
  }, row);
