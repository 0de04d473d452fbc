// What the panel's browser tests share: a device description with the seven known parameters, a
// matching status, connecting over the fake shell's USB port or WiFi socket through the page's own
// dialog, and the requests the page wrote without their numbers.
import { expect, type Page } from "@playwright/test";
import { openAndConnect, written, type FakeDeviceOptions } from "./fake-device";

export const panelInfo = {
  fw: "7g.4",
  fs: 44100,
  fft: 256,
  binHz: 46.875,
  ota: "usb",
  params: [
    { id: "off", name: "Threshold", min: -20, max: 10, step: 0.5, def: 0, pot: true },
    { id: "floor", name: "Floor", min: -40, max: 0, step: 1, def: -20, pot: true, potMin: 0, potMax: -40 },
    { id: "bw", name: "Band", min: 0, max: 95, step: 1, def: 50, pot: true },
    { id: "hfRel", name: "Treble", min: 0, max: 12, step: 0.5, def: 0 },
    { id: "hfPres", name: "Presence", min: 0, max: 12, step: 0.5, def: 0 },
    { id: "vol", name: "Out gain", min: 0, max: 24, step: 1, def: 6 },
    { id: "reso", name: "Reso", min: 0, max: 10, step: 1, def: 3 },
  ],
};

export const panelStatus = {
  mode: "F",
  bwOpen: false,
  bwLo: 300,
  bwHi: 3000,
  learn: "",
  prof: true,
  load: 23,
  lim: "-",
  ctrl: "MIX",
  takeover: "SOFT",
  wifi: true,
  spec: true,
  pickup: [] as string[],
  up: 12,
  ota: "",
  off: 0,
  floor: -20,
  bw: 50,
  hfRel: 0,
  hfPres: 0,
  vol: 6,
  reso: 3,
};

export type PanelStatus = typeof panelStatus & Record<string, unknown>;

/**
 * Opens the page on the fake shell with Playwright's clock installed (so tests may pause it) and
 * connects through the dialog: over USB by default, over WiFi with `via: "wifi"`. Returns once
 * the first status is on the panel.
 */
export async function connectPanel(
  page: Page,
  options: FakeDeviceOptions & { via?: "usb" | "wifi" } = {},
): Promise<void> {
  await openAndConnect(page, { info: panelInfo, status: panelStatus, ...options });
  await expect(page.locator("#r_cpu")).not.toHaveText("–");
}

/** The requests the page wrote, as "KEYWORD argument" without their numbers; no hello or ping. */
export async function requests(page: Page): Promise<string[]> {
  const out: string[] = [];
  for (const line of await written(page)) {
    const m = /^#(\S+) \d+(?: (.*))?$/.exec(line);
    if (m === null || m[1] === "HELLO" || m[1] === "PING") continue;
    out.push(m[2] === undefined ? (m[1] ?? "") : `${m[1]} ${m[2]}`);
  }
  return out;
}

/** The colour a CSS colour text resolves to in the page, e.g. "var(--bad)" → "rgb(...)". */
export const cssColor = (page: Page, value: string): Promise<string> =>
  page.evaluate((v) => {
    const probe = document.createElement("span");
    probe.style.color = v;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, value);
