// The browser-hosted links in Chromium: WebSerialLink over a scripted navigator.serial in the page,
// and the host flags for the addresses a page can be opened from. The links module is bundled
// from source and run on the built document.
import { expect, test, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { installFakeDevice } from "./fake-device";
import { bundlePageModules, pageUrl } from "./page";

const linksModule = bundlePageModules(
  `import { pageHostFlags } from "./host";
      import { WebSerialLink } from "./links/web-serial";
      const links = { WebSerialLink, pageHostFlags };
      Object.assign(window, { testBrowserLinks: { links, lines: [], closes: [] } });`,
);

type LinksModule = {
  WebSerialLink: typeof import("../../page/src/links/web-serial").WebSerialLink;
  pageHostFlags: typeof import("../../page/src/host").pageHostFlags;
};
type SerialStandIn = {
  info: { usbVendorId?: number; usbProductId?: number };
  refuse: string | null;
  refuseOpen: { name: string; message: string } | null;
  opened: unknown[];
  signals: unknown[];
  written: string;
  closed: number;
  push(bytes: number[]): void;
  end(): void;
};
declare global {
  interface Window {
    testBrowserLinks: {
      links: LinksModule;
      lines: string[];
      closes: string[];
      link?: import("../../page/src/links/web-serial").WebSerialLink;
    };
    testSerial: SerialStandIn;
  }
}

// A serial API with one port whose incoming bytes the test pushes, installed before the page.
function installSerialStandIn(info: { usbVendorId?: number; usbProductId?: number }): void {
  let source: ReadableStreamDefaultController<Uint8Array> | undefined;
  const state = {
    info,
    refuse: null as string | null,
    refuseOpen: null as { name: string; message: string } | null,
    opened: [] as unknown[],
    signals: [] as unknown[],
    written: "",
    closed: 0,
    push: (bytes: number[]) => {
      // Bytes that arrive after the port was closed go nowhere, as on a real port.
      try {
        source?.enqueue(Uint8Array.from(bytes));
      } catch {
        return;
      }
    },
    end: () => source?.close(),
  };
  const decoder = new TextDecoder();
  const port = {
    readable: new ReadableStream<Uint8Array>({ start: (c) => void (source = c) }),
    writable: new WritableStream<Uint8Array>({
      write: (chunk) => void (state.written += decoder.decode(chunk, { stream: true })),
    }),
    open: async (options: unknown) => {
      if (state.refuseOpen !== null) {
        throw new DOMException(state.refuseOpen.message, state.refuseOpen.name);
      }
      state.opened.push(options);
    },
    setSignals: async (signals: unknown) => void state.signals.push(signals),
    getInfo: () => state.info,
    close: async () => void (state.closed += 1),
  };
  const serial = {
    requestPort: async () => {
      if (state.refuse !== null) throw new DOMException(state.refuse, "NotFoundError");
      return port;
    },
  };
  Object.defineProperty(navigator, "serial", { value: serial, configurable: true });
  Object.defineProperty(window, "testSerial", { value: state });
}

async function openWithSerial(
  page: Page,
  info: { usbVendorId?: number; usbProductId?: number },
): Promise<void> {
  await page.addInitScript(installSerialStandIn, info);
  await page.goto(pageUrl());
  await addLinks(page);
}

async function addLinks(page: Page): Promise<void> {
  await page.addScriptTag({ content: linksModule });
}

const pick = (page: Page): Promise<string> =>
  page.evaluate(async () => {
    const t = window.testBrowserLinks;
    const link = await t.links.WebSerialLink.pick();
    link.onLine = (line) => t.lines.push(line);
    link.onClose = (reason) => t.closes.push(reason);
    t.link = link;
    return link.label;
  });

const push = (page: Page, chunks: number[][]): Promise<void> =>
  page.evaluate((all) => {
    for (const bytes of all) window.testSerial.push(bytes);
  }, chunks);

const bytes = (text: string): number[] => [...Buffer.from(text, "utf8")];

test("WebSerialLink: opened as the device needs, lines cut from the byte stream, the end reported once", async ({
  page,
}) => {
  await openWithSerial(page, { usbVendorId: 0x303a, usbProductId: 0x1001 });
  expect(await pick(page)).toBe("USB 303a:1001");
  expect(await page.evaluate(() => [window.testSerial.opened, window.testSerial.signals])).toEqual([
    [{ baudRate: 460800, bufferSize: 16384 }],
    [{ dataTerminalReady: false, requestToSend: false }],
  ]);

  const euro = bytes("€");
  await push(page, [
    bytes("#HEL"),
    bytes("LO VELMORA\r\n#S {\"mode\""),
    bytes(":\"F\"}\n\r\n"),
    [...bytes("price "), euro[0]!],
    [euro[1]!],
    [euro[2]!, ...bytes("5\n")],
    bytes("a\rb\n"),
    bytes("x".repeat(4000)),
    bytes("y".repeat(200)),
    bytes("rest\n"),
  ]);
  await expect
    .poll(() => page.evaluate(() => window.testBrowserLinks.lines))
    .toEqual(["#HELLO VELMORA", '#S {"mode":"F"}', "price €5", "a\rb", "rest"]);

  await page.evaluate(() => window.testBrowserLinks.link?.send("#SET 1 vol=6 · ok"));
  await expect.poll(() => page.evaluate(() => window.testSerial.written)).toBe("#SET 1 vol=6 · ok\n");

  await page.evaluate(() => window.testSerial.end());
  await expect.poll(() => page.evaluate(() => window.testBrowserLinks.closes)).toEqual(["port closed"]);
  // The port is given back, and the link stays quiet from then on.
  await expect.poll(() => page.evaluate(() => window.testSerial.closed)).toBe(1);
  await page.evaluate(() => window.testBrowserLinks.link?.send("#PING"));
  expect(await page.evaluate(() => window.testBrowserLinks.closes)).toEqual(["port closed"]);
});

test("WebSerialLink: a port without USB ids is labelled USB; close() reports nothing", async ({
  page,
}) => {
  await openWithSerial(page, {});
  expect(await pick(page)).toBe("USB");
  await page.evaluate(() => window.testBrowserLinks.link?.close());
  expect(await page.evaluate(() => window.testSerial.closed)).toBe(1);
  await page.evaluate(() => window.testSerial.push([0x61, 0x0a]));
  expect(await page.evaluate(() => [window.testBrowserLinks.lines, window.testBrowserLinks.closes])).toEqual([
    [],
    [],
  ]);
});

test("WebSerialLink: a cancelled chooser fails pick with the browser's message", async ({ page }) => {
  await openWithSerial(page, {});
  const message = await page.evaluate(() => {
    window.testSerial.refuse = "No port selected by the user.";
    return window.testBrowserLinks.links.WebSerialLink.pick().then(
      () => "picked",
      (e: Error) => e.message,
    );
  });
  expect(message).toBe("No port selected by the user.");
});

// A refusal whose text says the port is held fails with the native side's "busy: " form, so the
// connection dialog tells a held port on either host by the prefix alone; Chromium's own "Failed
// to open serial port." names no cause and keeps its text.
test("WebSerialLink: a held port fails pick with the busy prefix; other refusals keep their text", async ({
  page,
}) => {
  await openWithSerial(page, {});
  const refusals = [
    { name: "NetworkError", message: "The port is in use.", text: "busy: The port is in use." },
    { name: "NetworkError", message: "Failed to open serial port.", text: "Failed to open serial port." },
    { name: "InvalidStateError", message: "The port is already open.", text: "The port is already open." },
    { name: "SecurityError", message: "Access denied by policy.", text: "Access denied by policy." },
  ];
  for (const { name, message, text } of refusals) {
    const failure = await page.evaluate(async (refusal) => {
      window.testSerial.refuseOpen = refusal;
      return window.testBrowserLinks.links.WebSerialLink.pick().then(
        () => "picked",
        (e: Error) => e.message,
      );
    }, { name, message });
    expect({ name, failure }).toEqual({ name, failure: text });
  }
  expect(await page.evaluate(() => window.testSerial.opened)).toEqual([]);
});

// The built page served at any address, as if from there.
const pageHtml = (): string => readFileSync(new URL(pageUrl()), "utf8");

async function openAt(page: Page, href: string): Promise<void> {
  const html = pageHtml();
  // The page connects to a fixed host by itself; keep that inside the browser.
  await page.routeWebSocket(() => true, () => {});
  await page.route(
    (url) => url.href.startsWith(new URL(href).origin),
    (route) => route.fulfill({ status: 200, contentType: "text/html", body: html }),
  );
  await page.goto(href);
  await addLinks(page);
}

async function flagsAt(page: Page, href: string): Promise<Record<string, unknown>> {
  await openAt(page, href);
  return page.evaluate(() => {
    const flags = window.testBrowserLinks.links.pageHostFlags();
    return {
      desktop: flags.isDesktop,
      webSerial: flags.hasWebSerial,
      served: flags.servedByDevice,
      fixed: flags.fixedHost,
    };
  });
}

test("host flags at the addresses a page can be opened from", async ({ page }) => {
  const addresses = [
    { href: "http://192.168.4.1/", webSerial: false, served: true, fixed: "192.168.4.1" },
    { href: "http://192.168.4.1:8080/", webSerial: false, served: false, fixed: "" },
    { href: "https://192.168.4.1/", webSerial: true, served: false, fixed: "" },
    { href: "http://localhost:8000/", webSerial: true, served: false, fixed: "" },
    { href: "http://127.0.0.11/", webSerial: true, served: false, fixed: "" },
    { href: "http://[::1]/", webSerial: true, served: false, fixed: "" },
    { href: "http://192.168.4.1/?ws=10.0.0.7", webSerial: false, served: true, fixed: "10.0.0.7" },
    { href: "https://example.test/app?ws=velmora.local", webSerial: true, served: false, fixed: "velmora.local" },
  ];
  for (const { href, ...expected } of addresses) {
    expect({ href, ...(await flagsAt(page, href)) }).toEqual({ href, desktop: false, ...expected });
  }
});

test("host flags inside the desktop shell: never served by the device, the ws parameter still fixes a host", async ({
  page,
}) => {
  await installFakeDevice(page);
  expect(await flagsAt(page, "http://192.168.4.1/?ws=10.0.0.8")).toMatchObject({
    desktop: true,
    served: false,
    fixed: "10.0.0.8",
  });
});

test("only a browser page loaded over https is kept from the device's plain socket", async ({ page }) => {
  const secureOnlyAt = async (href: string): Promise<boolean> => {
    await openAt(page, href);
    return page.evaluate(() => window.testBrowserLinks.links.pageHostFlags().secureOnly);
  };
  const pages = [
    { href: "https://192.168.4.1/", secureOnly: true },
    { href: "https://example.test/app?ws=velmora.local", secureOnly: true },
    { href: "http://192.168.4.1/", secureOnly: false },
    { href: "http://localhost:8000/", secureOnly: false },
  ];
  for (const { href, secureOnly } of pages) {
    expect({ href, secureOnly: await secureOnlyAt(href) }).toEqual({ href, secureOnly });
  }
  await installFakeDevice(page);
  expect(await secureOnlyAt("https://192.168.4.1/")).toBe(false);
});
