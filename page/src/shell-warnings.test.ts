// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let warn: ((payload: unknown) => void) | null;
let listened: string[];

beforeEach(() => {
  vi.resetModules();
  warn = null;
  listened = [];
  document.body.innerHTML = '<div id="log"></div>';
});

afterEach(() => {
  delete (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__;
});

function desktop(): void {
  (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__ = {
    invoke: () => Promise.reject(new Error("no commands here")),
    listen: (event: string, handler: (payload: unknown) => void) => {
      listened.push(event);
      if (event === "shell-warning") warn = handler;
      return Promise.resolve(() => undefined);
    },
    channel: () => 0,
  };
}

const logLines = (): string[] =>
  Array.from(document.getElementById("log")?.children ?? [], (c) => c.textContent ?? "");

describe("the shell's warnings", () => {
  it("writes a network filter that could not be made to the log, with the shell's reason", async () => {
    desktop();
    const { initShellWarnings } = await import("./shell-warnings");
    initShellWarnings();
    await vi.waitFor(() => expect(warn).not.toBeNull());
    warn?.({ what: "network-filter", error: "No space left on device" });
    // The log shows its lines at the next frame.
    const { flushLog } = await import("./log");
    flushLog();
    const lines = logLines();
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain(
      "The window's network block could not be prepared (No space left on device); links to other sites are still refused.",
    );
  });

  it("listens to nothing in a browser", async () => {
    const { initShellWarnings } = await import("./shell-warnings");
    initShellWarnings();
    expect(listened).toEqual([]);
    expect(logLines()).toEqual([]);
  });
});
