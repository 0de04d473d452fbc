// The connect dialog and the connection indicator of the built page inside a (scripted) desktop
// shell: port list, USB and WiFi connects, busy ports, the quick retry, lost links, Disconnect
// and what the page remembers.
import { expect, test, type Page } from "@playwright/test";
import {
  calls,
  closePort,
  closeSocket,
  configure,
  defaultInfo,
  defaultStatus,
  type FakeDeviceOptions,
  fakeState,
  installFakeDevice,
  openAndConnect,
  pushInfo,
  pushStatus,
  written,
} from "./fake-device";
import { de } from "../../page/src/dictionaries/de";
import { en } from "../../page/src/dictionaries/en";
import { pageUrl } from "./page";

const PORT = "/dev/ttyUSB0";

/**
 * Opens the page in the fake shell, its local storage holding the `stored` items when its script
 * starts. They are written by a script that runs before the page's own in every document of this
 * page, so a test that gives them loads the page once: a later load would find them written again.
 * (Writes in one document are not always visible to the next one at once, so neither a seeding
 * guarded by a mark in session storage nor one written before a reload is reliable.)
 */
async function start(page: Page, options: FakeDeviceOptions = {}, stored: Record<string, string> = {}) {
  await installFakeDevice(page, options);
  if (Object.keys(stored).length > 0) {
    await page.addInitScript((items) => {
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, stored);
  }
  await page.goto(pageUrl());
}

const storage = (page: Page, key: string): Promise<string | null> =>
  page.evaluate((k) => localStorage.getItem(k), key);

async function expectIndicator(page: Page, state: "off" | "wait" | "on", text: string) {
  await expect(page.locator("#dot")).toHaveAttribute("class", `dot ${state}`);
  await expect(page.locator("#connLabel")).toHaveText(text);
  if (state === "off") await expect(page.locator("#btnDisc")).toBeHidden();
  else await expect(page.locator("#btnDisc")).toBeVisible();
}

/**
 * Ends the port by itself as soon as the page has opened generation `gen` and written its first
 * hello there, from inside the page so that the loss follows the open by milliseconds whatever
 * the load on the test machine (and no write of the page runs into the closed port first);
 * `changes` reconfigure the fake shell first (e.g. to make the next open fail).
 */
const loseWhenOpened = (page: Page, gen: number, reason: string, changes: FakeDeviceOptions = {}) =>
  page.evaluate(
    async ([g, r, c]) => {
      type Fake = {
        state(): { gen: number; port: string | null };
        written(): string[];
        configure(c: object): void;
        closePort(r: string): void;
      };
      const fake = (window as unknown as { __fakeDevice: Fake }).__fakeDevice;
      const tick = () => new Promise((done) => setTimeout(done, 2));
      const before = fake.written().length;
      while (fake.state().gen < g || !fake.written().slice(before).includes("#HELLO 1")) await tick();
      fake.configure(c);
      fake.closePort(r);
    },
    [gen, reason, changes] as const,
  );

/** Connects over USB on the selected port and waits for the panel's "on" state. */
async function connectUsb(page: Page) {
  await expect(page.locator("#c_port option")).not.toHaveCount(0);
  await page.locator("#c_usb").click();
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
}

test("lists USB ports first and selects the remembered one, else the first", async ({ page }) => {
  const ports = [
    { name: "/dev/ttyS0", label: "ttyS0", usb: false },
    { name: "/dev/ttyUSB0", label: "CP2102 (ttyUSB0)", usb: true },
    { name: "/dev/ttyS1", label: "ttyS1", usb: false },
    { name: "/dev/ttyACM0", label: "Velmora (ttyACM0)", usb: true },
  ];
  await start(page, { ports }, { "vl.port": "/dev/ttyS1" });
  await expectIndicator(page, "off", "Disconnected");
  await expect(page.locator("#connect")).toBeVisible();
  await expect(page.locator("#c_ports")).toBeVisible();
  await expect(page.locator("#c_usbNote")).toBeHidden();
  await expect(page.locator("#c_wsNote")).toBeHidden();
  const options = page.locator("#c_port option");
  await expect(options).toHaveText(["CP2102 (ttyUSB0)", "Velmora (ttyACM0)", "ttyS0", "ttyS1"]);
  expect(await options.evaluateAll((o) => o.map((x) => (x as HTMLOptionElement).value))).toEqual([
    "/dev/ttyUSB0",
    "/dev/ttyACM0",
    "/dev/ttyS0",
    "/dev/ttyS1",
  ]);
  await expect(page.locator("#c_port")).toHaveValue("/dev/ttyS1");

  // The user's pick wins over the remembered port on Refresh; a vanished pick falls to the first.
  await page.locator("#c_port").selectOption("/dev/ttyACM0");
  await page.locator("#c_refresh").click();
  await expect.poll(async () => (await calls(page)).filter((c) => c.command === "serial_list").length).toBe(2);
  await expect(page.locator("#c_port")).toHaveValue("/dev/ttyACM0");
  await configure(page, { ports: ports.filter((p) => p.name !== "/dev/ttyACM0") });
  await page.locator("#c_refresh").click();
  await expect(options).toHaveCount(3);
  await expect(page.locator("#c_port")).toHaveValue("/dev/ttyUSB0");
});

test("an empty list disables USB with a hint that Refresh clears; a failed listing says why", async ({
  page,
}) => {
  await start(page, { ports: [] });
  await expect(page.locator("#c_msg")).toHaveText(
    "No serial ports found: connect the device and press Refresh.",
  );
  await expect(page.locator("#c_usb")).toBeDisabled();
  await configure(page, { ports: [{ name: PORT, label: "Velmora", usb: true }] });
  await page.locator("#c_refresh").click();
  await expect(page.locator("#c_usb")).toBeEnabled();
  await expect(page.locator("#c_msg")).toHaveText("");

  await configure(page, { listError: "listing failed: no sysfs" });
  await page.locator("#c_refresh").click();
  await expect(page.locator("#c_msg")).toHaveText("Connection failed: listing failed: no sysfs");
});

test("the no-ports hint follows a language switch, and a later Refresh with ports still clears it", async ({
  page,
}) => {
  await start(page, { ports: [] });
  await expect(page.locator("#c_msg")).toHaveText(en.noPorts);
  await page.locator("#c_lang").selectOption("de");
  await expect(page.locator("#c_msg")).toHaveText(de.noPorts);
  await configure(page, { ports: [{ name: PORT, label: "Velmora", usb: true }] });
  await page.locator("#c_refresh").click();
  await expect(page.locator("#c_usb")).toBeEnabled();
  await expect(page.locator("#c_msg")).toHaveText("");
});

test("Connect via USB before the list has arrived does nothing", async ({ page }) => {
  await start(page, { listDelayMs: 1500 });
  await page.locator("#c_usb").click();
  await expect(page.locator("#c_port option")).toHaveCount(2);
  const commands = (await calls(page)).map((c) => c.command);
  expect(commands).not.toContain("serial_open");
  await expect(page.locator("#c_msg")).toHaveText("");
  await expect(page.locator("#connect")).toBeVisible();
});

// The native side marks a port held elsewhere with "busy: " (its own tests cover the system texts
// it recognises, Windows' "Access is denied." among them); the page trusts that mark alone.
for (const [error, shown] of [
  ["busy: Device or resource busy", "busy"],
  ["busy: Access is denied.", "busy"],
  ["busy: Accesso negato.", "busy"],
  ["The port is in use", "Connection failed: The port is in use"],
  ["Permission denied", "Connection failed: Permission denied"],
] as const) {
  test(`an open failing with ${JSON.stringify(error)} is shown as ${shown}`, async ({ page }) => {
    await start(page, { openError: error });
    await expect(page.locator("#c_port option")).toHaveCount(2);
    await page.locator("#c_usb").click();
    await expect(page.locator("#c_msg")).toHaveText(
      shown === "busy"
        ? `The port ${PORT} is in use by another program (PlatformIO monitor, PuTTY, Teleplot, ` +
            "another copy of this app…): close it and try again."
        : shown,
    );
    await expectIndicator(page, "off", "Disconnected");
    await expect(page.locator("#connect")).toBeVisible();
  });
}

test("indicator: waiting until both records are there, 'on' only at a status, Disconnect says goodbye", async ({
  page,
}) => {
  await start(page, { answerHello: false });
  await expect(page.locator("#c_port option")).toHaveCount(2);
  await page.locator("#c_usb").click();
  await expect(page.locator("#connect")).toBeHidden();
  await expectIndicator(page, "wait", `${PORT} · Waiting for the device...`);
  expect(await storage(page, "vl.port")).toBe(PORT);
  expect(await storage(page, "vl.link")).toBe("usb");
  await expect.poll(() => written(page)).toContain("#HELLO 1");

  await pushStatus(page, defaultStatus);
  await expect(page.locator("#r_mode")).not.toHaveText("–"); // the panel rendered it
  await expectIndicator(page, "wait", `${PORT} · Waiting for the device...`);
  // A description after the first status shows only at the next status.
  await pushInfo(page, { ...defaultInfo, fw: "7g.9" });
  await expect(page.locator("#knobs > *")).not.toHaveCount(0);
  await expectIndicator(page, "wait", `${PORT} · Waiting for the device...`);
  await pushStatus(page, defaultStatus);
  await expectIndicator(page, "on", `${PORT} · fw 7g.9`);

  await page.locator("#btnDisc").click();
  await expectIndicator(page, "off", "Disconnected");
  await expect(page.locator("#connect")).toBeVisible();
  await expect(page.locator("#c_msg")).toHaveText("");
  expect((await written(page)).at(-1)).toBe("#BYE");
  const closes = (await calls(page)).filter((c) => c.command === "serial_close");
  expect(closes.at(-1)?.args).toEqual({ gen: 1 });
  expect((await fakeState(page)).port).toBeNull();
});

test("a USB device that never answers: after 5 s a hint beside the waiting text; the page keeps waiting", async ({
  page,
}) => {
  await page.clock.install();
  await start(page, { answerHello: false });
  await expect(page.locator("#c_port option")).toHaveCount(2);
  // From here the page's time moves only as the test says.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.locator("#c_usb").click();
  await page.clock.runFor(100);
  await expectIndicator(page, "wait", `${PORT} · Waiting for the device...`);
  const hint = page.locator("#connHint");
  const said = `No answer from ${PORT} yet. Is it a Velmora, and is it running?`;
  await page.clock.runFor(4800);
  await expect(hint).toHaveText("");
  await page.clock.runFor(200);
  await expect(hint).toHaveText(said);
  await expect(hint).toBeVisible();
  await expect(hint).toHaveAttribute("role", "status");

  // Nothing is given up: the hello goes on being asked, and Disconnect stays offered.
  const hellos = async () => (await written(page)).filter((l) => l === "#HELLO 1").length;
  const before = await hellos();
  await page.clock.runFor(3000);
  expect(await hellos()).toBeGreaterThan(before);
  await expectIndicator(page, "wait", `${PORT} · Waiting for the device...`);
  await expect(hint).toHaveText(said);

  // Disconnect takes the hint with the link; the next link times its own silence, and a device
  // that finally answers its hello takes the hint away.
  await page.locator("#btnDisc").click();
  await page.clock.runFor(100);
  await expectIndicator(page, "off", "Disconnected");
  await expect(hint).toHaveText("");
  await expect(hint).toBeHidden();
  await page.locator("#c_usb").click();
  await page.clock.runFor(5100);
  await expect(hint).toHaveText(said);
  await configure(page, { answerHello: true });
  await page.clock.runFor(1100);
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
  await expect(hint).toHaveText("");
});

test("a double click on Connect via USB keeps the second open, whose port stays live", async ({ page }) => {
  // Opens that take a moment, as a real port's do: the second click always lands while the first
  // open is under way, not on a dialog that a quick first open has already hidden.
  await start(page, { openDelayMs: 300 });
  await expect(page.locator("#c_port option")).toHaveCount(2);
  await page.locator("#c_usb").dblclick();
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
  // The keep-alive reaches the port: the session sits on the open that the native side kept.
  await expect.poll(() => written(page)).toContain("#PING");
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
  // The overtaken first open is closed on its own schedule: wait for it, then for nothing more.
  const closes = async (): Promise<unknown[]> =>
    (await calls(page)).filter((c) => c.command === "serial_close").map((c) => c.args);
  await expect.poll(closes).toEqual([{ gen: 1 }]);
  expect((await fakeState(page)).port).toBe(PORT);
});

test("an early loss is retried once; a second early loss shows the reason in brackets", async ({ page }) => {
  await start(page);
  await expect(page.locator("#c_port option")).toHaveCount(2);
  const firstLoss = loseWhenOpened(page, 1, "Input/output error");
  await page.locator("#c_usb").click();
  await firstLoss;
  // The retry reopens the same port by itself, without the dialog, and loses it early again.
  await loseWhenOpened(page, 2, "Input/output error");
  await expect(page.locator("#c_msg")).toHaveText("Disconnected (Input/output error)");
  await expect(page.locator("#connect")).toBeVisible();
  await expectIndicator(page, "off", "Disconnected");
  const opens = (await calls(page)).filter((c) => c.command === "serial_open");
  expect(opens.map((c) => c.args["name"])).toEqual([PORT, PORT]);

  // A user connect allows the retry again; a link that then lives on is left alone.
  const loss = loseWhenOpened(page, 3, "port closed");
  await page.locator("#c_usb").click();
  await loss;
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
  expect((await fakeState(page)).gen).toBe(4);
});

test("a retry that fails leaves the header off and shows its error", async ({ page }) => {
  await start(page);
  await expect(page.locator("#c_port option")).toHaveCount(2);
  const loss = loseWhenOpened(page, 1, "Input/output error", { openError: "No such file or directory" });
  await page.locator("#c_usb").click();
  await loss;
  await expect(page.locator("#c_msg")).toHaveText("Connection failed: No such file or directory");
  await expect(page.locator("#connect")).toBeVisible();
  await expectIndicator(page, "off", "Disconnected");
});

test("WiFi: host from vl.host, else the default; connect remembers it; a loss shows the reason", async ({
  page,
  browser,
}) => {
  // A remembered host, in a context of its own: its storage is seeded before the page runs.
  const other = await browser.newContext();
  try {
    const seeded = await other.newPage();
    await start(seeded, {}, { "vl.host": "10.1.2.3" });
    await expect(seeded.locator("#c_host")).toHaveValue("10.1.2.3");
  } finally {
    await other.close();
  }
  await start(page);
  await expect(page.locator("#c_host")).toHaveValue("velmora.local");

  // An empty field makes the button do nothing; Enter in the field acts as the button.
  await page.locator("#c_host").fill("   ");
  await page.locator("#c_ws").click();
  expect((await calls(page)).map((c) => c.command)).not.toContain("ws_connect");
  await page.locator("#c_host").fill("  192.168.4.1 ");
  await page.locator("#c_host").press("Enter");
  await expectIndicator(page, "on", "192.168.4.1 · fw 7g.4");
  const connect = (await calls(page)).find((c) => c.command === "ws_connect");
  expect(connect?.args["url"]).toBe("ws://192.168.4.1:81/");
  expect(await storage(page, "vl.host")).toBe("192.168.4.1");
  expect(await storage(page, "vl.link")).toBe("wifi");
  await expect(page.locator("#wifiSetup")).toBeHidden();
  expect(await written(page)).not.toContain("#HELLO 1");

  // The device closes the socket: no retry over WiFi, the dialog gives the reason and keeps the
  // host the user typed.
  await closeSocket(page);
  await expect(page.locator("#c_msg")).toHaveText("Disconnected (connection closed)");
  await expectIndicator(page, "off", "Disconnected");
  await expect(page.locator("#c_host")).toHaveValue("  192.168.4.1 ");

  await configure(page, { wifi: { error: "Connection refused" } });
  await page.locator("#c_ws").click();
  await expect(page.locator("#c_msg")).toHaveText("Connection failed: Connection refused");
  await expectIndicator(page, "off", "Disconnected");
});

test("a language switch keeps the label of an open link and translates the disconnected one", async ({
  page,
}) => {
  await start(page);
  await page.locator("#c_lang").selectOption("de");
  await expect(page.locator("#connLabel")).toHaveText("Getrennt");
  await page.locator("#c_lang").selectOption("en");
  await connectUsb(page);
  await expect(page.locator(".kname").first()).toContainText("THRESHOLD");
  await page.locator("#lang").selectOption("it");
  await expectIndicator(page, "on", `${PORT} · fw 7g.4`);
  // The knobs of the known device are rebuilt with their labels in the new language.
  await expect(page.locator(".kname").first()).toContainText("SOGLIA");
});

test("WiFi: Disconnect is done within a second though the vanished device never confirms the close", async ({
  page,
}) => {
  await openAndConnect(page, { via: "wifi", wifi: { closeAnswers: false } });
  await expectIndicator(page, "on", "192.168.4.1 · fw 7g.4");
  expect((await fakeState(page)).channels).toBe(1);
  // From here the page's time moves only as the test says.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.locator("#btnDisc").click();
  await page.clock.runFor(999);
  await expect(page.locator("#connect")).toBeVisible();
  await expectIndicator(page, "off", "Disconnected");
  expect((await written(page)).at(-1)).toBe("#BYE");
  const close = (await calls(page)).filter((c) => c.command === "ws_send").at(-1);
  expect(close?.args["message"]).toEqual({
    type: "Close",
    data: { code: 1000, reason: "Disconnected by client" },
  });
  // The connection's channel went with it.
  expect((await fakeState(page)).channels).toBe(0);
});

test("a fixed host that stays away: each attempt's channel is released", async ({ page }) => {
  await page.clock.install();
  await installFakeDevice(page, { wifi: { error: "No route to host" } });
  await page.goto(`${pageUrl()}?ws=10.9.9.9`);
  const attempts = async () => (await calls(page)).filter((c) => c.command === "ws_connect").length;
  for (let n = 1; n <= 3; n++) {
    await expect.poll(attempts).toBe(n);
    await expectIndicator(page, "off", "Disconnected");
    await page.clock.runFor(2000);
  }
  await expect.poll(attempts).toBe(4);
  await expect.poll(async () => (await fakeState(page)).channels).toBe(0);
  await expect(page.locator("#connect")).toBeHidden();
});
