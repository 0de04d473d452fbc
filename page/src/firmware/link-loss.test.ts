// @vitest-environment happy-dom
// A link lost while the firmware dialog is open, as the page wires the dialog to the connection:
// only a transfer cut short changes what the connect dialog says, and only for that loss.
import { beforeEach, describe, expect, it, vi } from "vitest";
import page from "../../index.html?raw";
import { manager, openLatest, text, useHarness } from "../connection/testing";
import type { FakeLink } from "../testing/fake-link";
import { makeImage } from "./testing";

type Dialog = typeof import("./dialog");
let dialog: Dialog;

useHarness();

beforeEach(async () => {
  document.body.innerHTML = new DOMParser().parseFromString(page, "text/html").body.innerHTML;
  vi.resetModules(); // a fresh dialog state per test
  dialog = await import("./dialog");
  dialog.initFirmwareDialog();
});

const fwText = (id: string): string => document.getElementById(id)?.textContent ?? "";
const click = (id: string): void => document.getElementById(id)?.click();

/** The page's wiring of the two, and a USB device of firmware 7g.4 on the link. `answers`
 * decides which update requests the device answers; the others stay unanswered. */
async function connected(answers: (request: string) => boolean): Promise<FakeLink> {
  const m = manager();
  m.onSession((session) => dialog.attachFirmwareDialog(session));
  m.onLoss(dialog.firmwareLossNote);
  await vi.advanceTimersByTimeAsync(0); // the port list
  void m.connectUsbLink(false);
  const link = await openLatest();
  // Past the early loss that earns a quick retry instead of the dialog.
  await vi.advanceTimersByTimeAsync(1000);
  link.onSend = (line) => {
    const [keyword, id, ...rest] = line.split(" ");
    if (keyword === "#OTA" && answers(rest.join(" "))) {
      queueMicrotask(() => link.onLine(`#A ${id} ok`));
    }
  };
  link.onLine('#I {"fw":"7g.4","ota":"usb","params":[]}');
  return link;
}

async function chooseImage(): Promise<void> {
  const input = document.getElementById("fw_file") as HTMLInputElement;
  const file = new File([makeImage({ size: 4096, version: "8a.1" }).slice()], "fw.bin");
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  input.dispatchEvent(new Event("change"));
  await vi.waitFor(() => expect(fwText("fw_go")).toBe("Update"));
}

const plainLoss = "Disconnected (port closed)";
const cutShort = "Disconnected during the firmware update: the device keeps firmware 7g.4";

describe("a link lost with the firmware dialog open", () => {
  it.each([
    {
      when: "while the image is being written",
      answers: (r: string) => !r.startsWith("DATA"),
      reach: async (link: FakeLink) => {
        await chooseImage();
        click("fw_go");
        await vi.waitFor(() => expect(link.sent.some((l) => / DATA /.test(l))).toBe(true));
        expect(fwText("fw_msg")).toBe("Writing… 0%. Do not disconnect the cable.");
      },
      says: cutShort,
    },
    {
      when: "before the device accepted the update",
      answers: () => false,
      reach: async () => {
        await chooseImage();
        click("fw_go");
        await vi.advanceTimersByTimeAsync(0);
      },
      says: cutShort,
    },
    {
      when: "with only a file chosen",
      answers: () => true,
      reach: chooseImage,
      says: plainLoss,
    },
    {
      when: "once the image is written and verified",
      answers: () => true,
      reach: async () => {
        await chooseImage();
        click("fw_go");
        await vi.waitFor(() => expect(fwText("fw_go")).toBe("Restart now"));
      },
      says: plainLoss,
    },
  ])("$when: the connect dialog says '$says'", async ({ answers, reach, says }) => {
    const link = await connected(answers);
    click("o_fw");
    await reach(link);
    link.end("port closed");
    expect(document.getElementById("fw")?.hidden).toBe(true);
    expect(text("c_msg")).toBe(says);
    // The transfer's own failure still reaches the log behind the dialog, and changes nothing.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(text("c_msg")).toBe(says);
  });

  it("says so for that loss only: the next one, with no update running, is a plain loss", async () => {
    const first = await connected((r) => !r.startsWith("DATA"));
    click("o_fw");
    await chooseImage();
    click("fw_go");
    await vi.advanceTimersByTimeAsync(0);
    first.end("port closed");
    expect(text("c_msg")).toBe(cutShort);

    const second = await connected(() => true);
    second.end("port closed");
    expect(text("c_msg")).toBe(plainLoss);
  });
});
