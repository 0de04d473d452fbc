import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrowserSocketLink } from "./browser-socket";
import { restoreGlobals, watch } from "./testing";

afterEach(restoreGlobals);

describe("BrowserSocketLink", () => {
  // The browser's WebSocket, reduced to what the link uses and driven by the test.
  class FakeSocket {
    static last: FakeSocket;
    static made = 0;
    readyState = 0;
    closed = 0;
    sent: string[] = [];
    onopen: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onclose: (() => void) | null = null;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    constructor(readonly url: string) {
      if (url.includes("blocked")) throw new SyntaxError("The URL is invalid.");
      FakeSocket.made += 1;
      FakeSocket.last = this;
    }
    send(text: string): void {
      this.sent.push(text);
    }
    close(): void {
      this.closed += 1;
    }
    opened(): void {
      this.readyState = 1;
      this.onopen?.();
    }
    ended(): void {
      this.readyState = 3;
      this.onclose?.();
    }
  }

  beforeEach(() => {
    vi.stubGlobal("WebSocket", FakeSocket);
  });

  it("times out after 5000 ms and closes the socket", async () => {
    vi.useFakeTimers();
    const outcome = BrowserSocketLink.connect("10.1.1.1").then(
      () => "open",
      (e: Error) => e.message,
    );
    const socket = FakeSocket.last;
    expect(socket.url).toBe("ws://10.1.1.1:81/");
    await vi.advanceTimersByTimeAsync(4999);
    expect(socket.closed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("timeout");
    expect(socket.closed).toBe(1);
  });

  it("fails with \"connection failed\" on an error while connecting", async () => {
    const connecting = BrowserSocketLink.connect("10.1.1.1");
    FakeSocket.last.onerror?.();
    FakeSocket.last.ended();
    await expect(connecting).rejects.toThrow(/^connection failed$/);
  });

  it("fails with the browser's error when no socket can be made", async () => {
    await expect(BrowserSocketLink.connect("blocked.example")).rejects.toThrow(
      "The URL is invalid.",
    );
  });

  it("dials the port the address names, 81 when it names none", async () => {
    for (const { address, url } of [
      { address: "127.0.0.1:8081", url: "ws://127.0.0.1:8081/" },
      { address: "[::1]:9000", url: "ws://[::1]:9000/" },
      { address: "velmora.local", url: "ws://velmora.local:81/" },
    ]) {
      const connecting = BrowserSocketLink.connect(address);
      expect(FakeSocket.last.url).toBe(url);
      FakeSocket.last.opened();
      expect((await connecting).label).toBe(address);
    }
  });

  it("refuses a malformed address without making a socket", async () => {
    const made = FakeSocket.made;
    await expect(BrowserSocketLink.connect("bad host")).rejects.toThrow(
      'not a device address: "bad host"',
    );
    await expect(BrowserSocketLink.connect("10.1.1.1:0")).rejects.toThrow(
      'not a device address: "10.1.1.1:0"',
    );
    expect(FakeSocket.made).toBe(made);
  });

  it("passes text messages whole, ignores others, drops sends unless open", async () => {
    const connecting = BrowserSocketLink.connect("velmora.local");
    const socket = FakeSocket.last;
    socket.opened();
    const link = await connecting;
    const seen = watch(link);
    socket.onmessage?.({ data: "#S {}" });
    socket.onmessage?.({ data: new ArrayBuffer(2) });
    link.send("#PING");
    socket.readyState = 2;
    link.send("#PING");
    socket.ended();
    expect(seen).toEqual({ lines: ["#S {}"], closes: ["connection closed"] });
    expect(socket.sent).toEqual(["#PING"]);
  });
});
