// What the panel's browser tests share: the device's description (seven known parameters), a
// matching status, connecting over the fake shell's USB port or WiFi socket through the page's own
// dialog, and the requests the page wrote without their numbers.
import { expect, type Page } from "@playwright/test";
import deviceInfo from "../fixtures/device-info.json";
import { openAndConnect, written, type FakeDeviceOptions } from "./fake-device";

/** The device's description, the one the virtual device gives. */
export const panelInfo = deviceInfo;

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
