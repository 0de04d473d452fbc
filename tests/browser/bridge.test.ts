// The shell's page-side bridge (src/lib/shell/bridge.js) in Chromium, on a stub of WebKit's
// message handler: the channel bookkeeping that native code cannot see. Commands, events and the
// native side's delivery are covered by the application tests in the real window.
import { expect, test, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const bridgeScript = readFileSync(resolve(__dirname, "../../src/lib/shell/bridge.js"), "utf8");

interface Bridge {
  invoke(command: string, args?: object): Promise<unknown>;
  channel(handler: (message: unknown) => void): number;
  closeChannel(id: number): void;
  __deliver(items: object[]): void;
}

declare global {
  interface Window {
    __VELMORA_IPC__: Bridge;
    webkit?: { messageHandlers: { velmora: { postMessage(text: string): Promise<string> } } };
  }
}

async function load(page: Page): Promise<void> {
  await page.goto("about:blank");
  // What WebKitGTK offers the injected script: a handler whose postMessage answers with text.
  await page.evaluate(() => {
    const postMessage = async (): Promise<string> => JSON.stringify({ ok: true, value: null });
    window.webkit = { messageHandlers: { velmora: { postMessage } } };
  });
  await page.addScriptTag({ content: bridgeScript });
}

test("a released channel hears nothing more, its id is never handed out again, others go on", async ({
  page,
}) => {
  await load(page);
  const heard = await page.evaluate(() => {
    const ipc = window.__VELMORA_IPC__;
    const heard: string[] = [];
    const a = ipc.channel((m) => heard.push(`a:${String(m)}`));
    const b = ipc.channel((m) => {
      heard.push(`b:${String(m)}`);
      throw new Error("a failing handler stops nothing");
    });
    ipc.__deliver([
      { channel: a, message: 1 },
      { channel: b, message: 2 },
      { channel: a, message: 3 },
    ]);
    ipc.closeChannel(a);
    ipc.closeChannel(a);
    ipc.closeChannel(12345);
    const c = ipc.channel((m) => heard.push(`c:${String(m)}`));
    heard.push(`ids ${a} ${b} ${c}`);
    // A late message for the released channel (its connection's Close, say) reaches nobody,
    // not even the newer channel.
    ipc.__deliver([
      { channel: a, message: 4 },
      { channel: b, message: 5 },
      { channel: c, message: 6 },
    ]);
    return heard;
  });
  expect(heard).toEqual(["a:1", "b:2", "a:3", "ids 1 2 3", "b:5", "c:6"]);
});

test("closeChannel is part of the frozen bridge: a page script cannot swap it for a no-op", async ({
  page,
}) => {
  await load(page);
  const outcome = await page.evaluate(() => {
    const ipc = window.__VELMORA_IPC__;
    try {
      (ipc as unknown as { closeChannel: unknown }).closeChannel = () => {};
    } catch {
      // Refused in strict code; ignored otherwise.
    }
    const heard: unknown[] = [];
    const id = ipc.channel((m) => heard.push(m));
    ipc.closeChannel(id);
    ipc.__deliver([{ channel: id, message: "late" }]);
    return { frozen: Object.isFrozen(ipc), heard };
  });
  expect(outcome).toEqual({ frozen: true, heard: [] });
});

test("every request carries the token the shell put in, and no page script is handed it", async ({
  page,
}) => {
  const token = "5f".repeat(32);
  await page.goto("about:blank");
  await page.evaluate(() => {
    const sent: string[] = [];
    (window as unknown as { sent: string[] }).sent = sent;
    const postMessage = async (text: string): Promise<string> => {
      sent.push(text);
      return JSON.stringify({ ok: true, value: 1 });
    };
    window.webkit = { messageHandlers: { velmora: { postMessage } } };
  });
  await page.addScriptTag({ content: bridgeScript.replace("@@VELMORA_BRIDGE_TOKEN@@", token) });
  const outcome = await page.evaluate(async () => {
    // A script of the page that would see every object that is turned into JSON.
    const seen: unknown[] = [];
    Object.defineProperty(Object.prototype, "toJSON", {
      configurable: true,
      value(this: object) {
        seen.push(Object.values(this).map(String).join(","));
        return this;
      },
    });
    const ipc = window.__VELMORA_IPC__;
    await ipc.invoke("serial_write", { data: "SET gain 3\n" });
    const unlisten = await (
      ipc as unknown as { listen(e: string, h: () => void): Promise<() => void> }
    ).listen("serial-lines", () => {});
    unlisten();
    delete (Object.prototype as { toJSON?: unknown }).toJSON;
    return { sent: (window as unknown as { sent: string[] }).sent, seen: seen.join(" ") };
  });
  expect(outcome.sent.map((text) => JSON.parse(text) as object)).toEqual([
    { token, kind: "invoke", command: "serial_write", args: { data: "SET gain 3\n" } },
    { token, kind: "listen", event: "serial-lines" },
    { token, kind: "unlisten", id: 1 },
  ]);
  expect(outcome.seen).not.toContain(token);
  expect(outcome.seen).toContain("SET gain 3");
});
