// The built page reconnecting by itself when the device comes back, in Chromium: inside the
// (scripted) desktop shell, whose "serial-ports" event lists the lost port again; and in an
// ordinary browser, where Web Serial fires "connect" at the granted port plugged back in. The
// wait's note and Cancel in the connect dialog, and the log's line.
import { expect, test, type Page } from "@playwright/test";
import {
  calls,
  closePort,
  defaultInfo,
  defaultPorts,
  defaultStatus,
  emitEvent,
  openAndConnect,
} from "./fake-device";
import { pageUrl } from "./page";

const PORT = "/dev/ttyUSB0";

async function expectWaiting(page: Page, reason: string): Promise<void> {
  await expect(page.locator("#connect")).toBeVisible();
  await expect(page.locator("#c_msg")).toHaveText(`Disconnected (${reason})`);
  await expect(page.locator("#c_waitNote")).toHaveText("Reconnects when the device is plugged back in");
  await expect(page.locator("#c_waitCancel")).toBeVisible();
}

const serialOpens = async (page: Page): Promise<number> =>
  (await calls(page)).filter((c) => c.command === "serial_open").length;

test("desktop: the lost port listed again reconnects by itself; Cancel ends the wait", async ({ page }) => {
  await openAndConnect(page);
  await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
  // Long past the open, so the loss earns no quick retry.
  await page.clock.fastForward(2000);
  await closePort(page, "Input/output error");
  await expectWaiting(page, "Input/output error");

  // Cancel: a later change that lists the port opens nothing.
  await page.click("#c_waitCancel");
  await expect(page.locator("#c_wait")).toBeHidden();
  await expect(page.locator("#c_usb")).toBeFocused();
  const opened = await serialOpens(page);
  await emitEvent(page, "serial-ports", defaultPorts);
  await page.clock.runFor(100);
  expect(await serialOpens(page)).toBe(opened);

  // Connected again by the user, lost again; another adapter comes, then the lost one.
  await page.click("#c_usb");
  await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
  await page.clock.fastForward(2000);
  await closePort(page, "Input/output error");
  await expectWaiting(page, "Input/output error");
  const acm = { name: "/dev/ttyACM0", label: "/dev/ttyACM0 – ESP32", usb: true };
  await emitEvent(page, "serial-ports", [defaultPorts[0], acm]);
  await expect(page.locator("#c_port option")).toHaveText(["/dev/ttyACM0 – ESP32", "/dev/ttyS0"]);
  expect(await serialOpens(page)).toBe(opened + 1);
  await emitEvent(page, "serial-ports", [...defaultPorts, acm]);
  await expect(page.locator("#connect")).toBeHidden();
  await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
  await expect(page.locator("#connLabel")).toHaveText(`${PORT} · fw ${defaultInfo.fw}`);
  await expect(page.locator("#log")).toContainText(`Reconnected to ${PORT}`);
  expect((await calls(page)).filter((c) => c.command === "serial_open").at(-1)?.args).toEqual({
    name: PORT,
    baud: 460800,
  });
});

/** Stands in for Web Serial before the page loads: granted ports are made by the test, and a
 * small device on each answers the page's hello with the records, as the real device does. */
function installWebSerial(records: string[]): void {
  type Port = {
    readable: ReadableStream<Uint8Array>;
    writable: WritableStream<Uint8Array>;
    open(): Promise<void>;
    close(): Promise<void>;
    getInfo(): { usbVendorId: number; usbProductId: number };
    unplug(): void;
  };
  const listeners = new Set<(event: Event) => void>();
  const encoder = new TextEncoder();
  const opened: string[] = [];
  const makePort = (tag: string): Port => {
    let source!: ReadableStreamDefaultController<Uint8Array>;
    let text = "";
    return {
      readable: new ReadableStream<Uint8Array>({ start: (c) => void (source = c) }),
      writable: new WritableStream<Uint8Array>({
        write: (chunk) => {
          text += new TextDecoder().decode(chunk);
          if (!text.includes("#HELLO 1\n")) return;
          text = "";
          source.enqueue(encoder.encode(["#HELLO VELMORA 7g.4", ...records].join("\n") + "\n"));
        },
      }),
      open: async () => void opened.push(tag),
      close: async () => {},
      getInfo: () => ({ usbVendorId: 0x303a, usbProductId: 0x1001 }),
      unplug: () => source.error(new DOMException("The device has been lost.", "NetworkError")),
    };
  };
  let chosen = makePort("picked");
  const serial = {
    requestPort: async () => chosen,
    addEventListener: (_: string, listener: (event: Event) => void) => void listeners.add(listener),
    removeEventListener: (_: string, listener: (event: Event) => void) =>
      void listeners.delete(listener),
  };
  Object.defineProperty(navigator, "serial", { value: serial, configurable: true });
  Object.defineProperty(window, "testWebSerial", {
    value: {
      opened,
      unplug: () => chosen.unplug(),
      // The board plugged back in: the browser hands a new port object for it.
      plugIn: () => {
        chosen = makePort("plugged in");
        for (const listener of [...listeners]) listener({ target: chosen } as unknown as Event);
      },
    },
  });
}

type WebSerialControl = { opened: string[]; unplug(): void; plugIn(): void };
declare global {
  interface Window {
    testWebSerial: WebSerialControl;
  }
}

test("browser: Web Serial's connect event for the granted port reopens it without a chooser", async ({
  page,
}) => {
  const records = ["#I " + JSON.stringify(defaultInfo), "#S " + JSON.stringify(defaultStatus)];
  await page.addInitScript(installWebSerial, records);
  await page.goto(pageUrl());
  await page.click("#c_usb");
  await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
  await expect(page.locator("#connLabel")).toHaveText(`USB 303a:1001 · fw ${defaultInfo.fw}`);

  await page.evaluate(() => window.testWebSerial.unplug());
  await expectWaiting(page, "The device has been lost.");
  await page.evaluate(() => window.testWebSerial.plugIn());
  await expect(page.locator("#connect")).toBeHidden();
  await expect(page.locator("#dot")).toHaveAttribute("class", "dot on");
  await expect(page.locator("#log")).toContainText("Reconnected to USB 303a:1001");
  expect(await page.evaluate(() => window.testWebSerial.opened)).toEqual(["picked", "plugged in"]);
});
