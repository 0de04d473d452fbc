// The desktop links in Chromium over the shared scripted shell and device (fake-device.ts): the
// page's bridge module, SerialLink and SocketLink run from source on the built document.
import { expect, test, type Page } from "@playwright/test";
import {
  calls,
  closePort,
  closeSocket,
  defaultInfo,
  defaultStatus,
  fakeState,
  installFakeDevice,
  pushLines,
  written,
} from "./fake-device";
import { bundlePageModules, pageUrl } from "./page";

const linksModule = bundlePageModules(
  `import { isDesktop } from "./bridge";
      import { SerialLink } from "./links/serial";
      import { SocketLink } from "./links/socket";
      const links = { SerialLink, SocketLink, isDesktop };
      const seen = { lines: [], closes: [], errors: [] };
      Object.assign(window, { testLinks: { links, seen } });`,
);

type Seen = { lines: string[]; closes: string[]; errors: string[] };
type LinksModule = {
  SerialLink: typeof import("../../page/src/links/serial").SerialLink;
  SocketLink: typeof import("../../page/src/links/socket").SocketLink;
  isDesktop: typeof import("../../page/src/bridge").isDesktop;
};
declare global {
  interface Window {
    testLinks: { links: LinksModule; seen: Seen; link?: import("../../page/src/links/link").Link };
  }
}

async function open(page: Page): Promise<void> {
  await page.goto(pageUrl());
  await page.addScriptTag({ content: linksModule });
}

// What the page itself keeps listening to, links or not: port changes for its connect dialog and
// the shell's warnings for its log.
const PAGE_OWN_LISTENERS = { "serial-ports": 1, "shell-warning": 1 };

const seen = (page: Page): Promise<Seen> => page.evaluate(() => window.testLinks.seen);

test("SerialLink: hello answered with both records; a lost port reported once, then silence", async ({
  page,
}) => {
  await installFakeDevice(page);
  await open(page);
  const opened = await page.evaluate(async () => {
    const { links, seen } = window.testLinks;
    const link = await links.SerialLink.open("/dev/ttyUSB0");
    link.onLine = (line) => seen.lines.push(line);
    link.onClose = (reason) => seen.closes.push(reason);
    window.testLinks.link = link;
    link.send("#HELLO 1");
    return { label: link.label, kind: link.kind, gen: link.gen, desktop: links.isDesktop() };
  });
  expect(opened).toEqual({ label: "/dev/ttyUSB0", kind: "usb", gen: 1, desktop: true });
  await expect
    .poll(async () => (await seen(page)).lines)
    .toEqual([
      "#HELLO VELMORA 7g.4",
      "#I " + JSON.stringify(defaultInfo),
      "#S " + JSON.stringify(defaultStatus),
    ]);
  expect(await written(page)).toEqual(["#HELLO 1"]);
  expect((await calls(page)).find((c) => c.command === "serial_open")?.args).toEqual({
    name: "/dev/ttyUSB0",
    baud: 460800,
  });

  await closePort(page, "Input/output error");
  await expect.poll(async () => (await seen(page)).closes).toEqual(["Input/output error"]);
  // Both subscriptions are gone, and a send on the dead link reports nothing more.
  expect((await fakeState(page)).listeners).toEqual(PAGE_OWN_LISTENERS);
  await page.evaluate(() => window.testLinks.link?.send("#PING"));
  await pushLines(page, ["late"]);
  await page.waitForFunction(() => window.testLinks.link?.closing === true);
  expect((await seen(page)).closes).toEqual(["Input/output error"]);
});

test("SerialLink: a refused open passes the native text on and leaves no subscription", async ({
  page,
}) => {
  await installFakeDevice(page, { openError: "busy: Device or resource busy" });
  await open(page);
  const error = await page.evaluate(() =>
    window.testLinks.links.SerialLink.open("/dev/ttyUSB0").then(
      () => "opened",
      (e: Error) => e.message,
    ),
  );
  expect(error).toBe("busy: Device or resource busy");
  expect((await fakeState(page)).listeners).toEqual(PAGE_OWN_LISTENERS);
});

test("SocketLink: records arrive unasked, requests are answered, the device's close reported once", async ({
  page,
}) => {
  await installFakeDevice(page);
  await open(page);
  await page.evaluate(async () => {
    const { links, seen } = window.testLinks;
    const link = await links.SocketLink.connect("192.168.4.1");
    link.onLine = (line) => seen.lines.push(line);
    link.onClose = (reason) => seen.closes.push(reason);
    window.testLinks.link = link;
  });
  expect((await calls(page)).find((c) => c.command === "ws_connect")?.args.url).toBe(
    "ws://192.168.4.1:81/",
  );
  // The records the device sends on connection all reach the link, in order (a shell that
  // delivers them before the connect answer is covered by the unit tests).
  await expect
    .poll(async () => (await seen(page)).lines)
    .toEqual(["#I " + JSON.stringify(defaultInfo), "#S " + JSON.stringify(defaultStatus)]);
  await page.evaluate(() => window.testLinks.link?.send("#MODE 1 F"));
  await expect.poll(async () => (await seen(page)).lines).toContain("#A 1 ok");
  expect(await written(page)).toEqual(["#MODE 1 F"]);

  await closeSocket(page);
  await expect.poll(async () => (await seen(page)).closes).toEqual(["connection closed"]);
});

test("SocketLink: close sends Close 1000 with the client's reason and reports nothing", async ({
  page,
}) => {
  await installFakeDevice(page);
  await open(page);
  await page.evaluate(async () => {
    const { links, seen } = window.testLinks;
    const link = await links.SocketLink.connect("velmora.local");
    link.onClose = (reason) => seen.closes.push(reason);
    await link.close();
  });
  const close = (await calls(page)).find((c) => c.command === "ws_send");
  expect(close?.args.message).toEqual({
    type: "Close",
    data: { code: 1000, reason: "Disconnected by client" },
  });
  await expect.poll(async () => (await fakeState(page)).socketOpen).toBe(false);
  expect((await seen(page)).closes).toEqual([]);
});
