// @vitest-environment happy-dom
// The firmware dialog on the session it is handed: the restarted device's description completes
// it, a lost link closes it, and a session it no longer works on is not heard.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import page from "../../index.html?raw";
import { DeviceSession } from "../session";
import { FakeLink } from "../testing/fake-link";
import { makeImage } from "./testing";

type Dialog = typeof import("./dialog");
let dialog: Dialog;

const text = (id: string): string => document.getElementById(id)?.textContent ?? "";
const shown = (): boolean => document.getElementById("fw")?.hidden === false;
const click = (id: string): void => document.getElementById(id)?.click();

/** A USB session whose device answers every update step with a plain "ok". */
function usbSession(): { link: FakeLink; session: DeviceSession } {
  const link = new FakeLink("usb", "/dev/ttyUSB0");
  const session = new DeviceSession(link);
  link.onSend = (line) => {
    const [keyword, id] = line.split(" ");
    if (keyword === "#OTA") queueMicrotask(() => link.onLine(`#A ${id} ok`));
  };
  link.onLine('#I {"fw":"7g.4","ota":"usb","params":[]}');
  return { link, session };
}

/** Chooses a valid image of version `version` and writes it, up to the restart request. */
async function writeAndRestart(version: string): Promise<void> {
  const input = document.getElementById("fw_file") as HTMLInputElement;
  const file = new File([makeImage({ size: 4096, version }).slice()], "fw.bin");
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  input.dispatchEvent(new Event("change"));
  await vi.waitFor(() => expect(document.getElementById("fw_go")?.hidden).toBe(false));
  click("fw_go");
  await vi.waitFor(() => expect(text("fw_go")).toBe("Restart now"));
  click("fw_go");
  await vi.waitFor(() => expect(text("fw_msg")).toBe("Restarting the device…"));
  await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(async () => {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.resetModules(); // a fresh dialog state per test
  dialog = await import("./dialog");
  dialog.initFirmwareDialog();
});

afterEach(() => {
  dialog.attachFirmwareDialog(null);
});

describe("the session handed to the dialog", () => {
  it("its restarted device's description completes the restart", async () => {
    const { link, session } = usbSession();
    dialog.attachFirmwareDialog(session);
    click("o_fw");
    expect(text("fw_cur")).toBe("Firmware on the device: 7g.4");
    await writeAndRestart("8a.1");
    link.onLine('#I {"fw":"8a.1","ota":"usb","params":[]}');
    expect(text("fw_msg")).toBe("Done: the device is running firmware 8a.1.");
    expect(text("fw_cur")).toBe("Firmware on the device: 8a.1");
  });

  it("a description from a session it no longer works on changes nothing", async () => {
    const { session } = usbSession();
    const other = usbSession();
    dialog.attachFirmwareDialog(other.session);
    dialog.attachFirmwareDialog(session);
    click("o_fw");
    await writeAndRestart("8a.1");
    other.link.onLine('#I {"fw":"8a.1","ota":"usb","params":[]}');
    expect(text("fw_msg")).toBe("Restarting the device…");
  });

  it("a lost link closes the dialog; Disconnect (no session any more) leaves it open", () => {
    const first = usbSession();
    dialog.attachFirmwareDialog(first.session);
    click("o_fw");
    expect(shown()).toBe(true);
    dialog.attachFirmwareDialog(null);
    expect(shown()).toBe(true);
    first.link.end("port closed");
    expect(shown()).toBe(true);

    const second = usbSession();
    dialog.attachFirmwareDialog(second.session);
    second.link.end("port closed");
    expect(shown()).toBe(false);
  });
});

describe("the dialog for the keyboard", () => {
  const focused = (): string => (document.activeElement as HTMLElement | null)?.id ?? "";
  const escape = (): void => {
    document.activeElement?.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
    );
  };

  it("opens with focus inside and the page inert; Escape closes it back to its button", () => {
    const { session } = usbSession();
    dialog.attachFirmwareDialog(session);
    document.getElementById("o_fw")?.focus();
    click("o_fw");
    expect(focused()).toBe("fw_choose");
    expect(document.querySelector(".app")?.hasAttribute("inert")).toBe(true);
    escape();
    expect(shown()).toBe(false);
    expect(document.querySelector(".app")?.hasAttribute("inert")).toBe(false);
    expect(focused()).toBe("o_fw");
  });

  it("Escape does nothing while Close is hidden (the restart is awaited)", async () => {
    const { session } = usbSession();
    dialog.attachFirmwareDialog(session);
    click("o_fw");
    await writeAndRestart("8a.1");
    escape();
    expect(shown()).toBe(true);
  });
});
