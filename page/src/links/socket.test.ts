import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SocketLink } from "./socket";
import { flush, installFakeBridge, restoreGlobals, watch, type FakeBridge } from "./testing";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(restoreGlobals);

describe("SocketLink", () => {
  const deliver = (message: unknown, channel = 1): void => bridge.channels.get(channel)?.(message);

  async function connectLink(): Promise<SocketLink> {
    bridge.answer.ws_connect = () => 42;
    return SocketLink.connect("192.168.4.1");
  }

  it("connects to ws://host:81/ with the host unchanged and passes text messages whole", async () => {
    const link = await connectLink();
    expect(bridge.commands("ws_connect")).toEqual([
      'ws_connect {"url":"ws://192.168.4.1:81/","channel":1}',
    ]);
    expect({ label: link.label, kind: link.kind, ws: link.ws }).toEqual({
      label: "192.168.4.1",
      kind: "wifi",
      ws: 42,
    });
    const seen = watch(link);
    deliver({ type: "Text", data: "#S {}\nnot split" });
    deliver({ type: "Binary", data: [1, 2] });
    deliver({ type: "Ping", data: [] });
    deliver({ type: "Text", data: "" });
    expect(seen).toEqual({ lines: ["#S {}\nnot split", ""], closes: [] });
  });

  it("keeps what arrives before the connect answer and hands it over once the session listens", async () => {
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("192.168.4.1");
    deliver({ type: "Text", data: "#I {}" });
    open(42);
    const link = await connecting;
    deliver({ type: "Text", data: "#S {}" });
    deliver({ type: "Close", data: null });
    const seen = watch(link);
    expect(seen).toEqual({ lines: [], closes: [] });
    await flush();
    expect(seen).toEqual({ lines: ["#I {}", "#S {}"], closes: ["connection closed"] });
    deliver({ type: "Text", data: "after" });
    expect(seen.lines).toHaveLength(2);
  });

  it("sends each line as one text message", async () => {
    const link = await connectLink();
    link.send("#PING");
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":42,"message":{"type":"Text","data":"#PING"}}',
    ]);
  });

  it.each([
    { address: "127.0.0.1:8081", url: "ws://127.0.0.1:8081/" },
    { address: "velmora.local:81", url: "ws://velmora.local:81/" },
    { address: "[::1]:8081", url: "ws://[::1]:8081/" },
    { address: "::1", url: "ws://[::1]:81/" },
  ])("dials the port the address names: $address", async ({ address, url }) => {
    bridge.answer.ws_connect = () => 5;
    const link = await SocketLink.connect(address);
    expect(bridge.commands("ws_connect")).toEqual([`ws_connect {"url":"${url}","channel":1}`]);
    expect(link.label).toBe(address);
  });

  it.each(["velmora local", "ws://velmora.local", "127.0.0.1:99999", "127.0.0.1:", "[::1"])(
    "refuses %j without dialling or taking a channel",
    async (address) => {
      await expect(SocketLink.connect(address)).rejects.toThrow(
        `not a device address: "${address}"`,
      );
      expect(bridge.commands("ws_connect")).toEqual([]);
      expect(bridge.channels.size).toBe(0);
    },
  );

  it("fails with the client's text when it cannot connect", async () => {
    bridge.answer.ws_connect = () => {
      throw "Connection refused";
    };
    await expect(SocketLink.connect("10.0.0.9")).rejects.toThrow(/^Connection refused$/);
  });

  it("reports the device's close once as \"connection closed\"", async () => {
    const link = await connectLink();
    const seen = watch(link);
    deliver({ type: "Close", data: { code: 1001, reason: "going away" } });
    deliver({ type: "Close", data: null });
    deliver({ type: "Text", data: "after" });
    expect(seen).toEqual({ lines: [], closes: ["connection closed"] });
  });

  it("after a failed send it disconnects and reports the failure once", async () => {
    const link = await connectLink();
    const seen = watch(link);
    bridge.answer.ws_send = (args) => {
      if ((args.message as { type: string }).type === "Text") throw "Broken pipe";
      return null;
    };
    link.send("#PING");
    link.send("#PING");
    await flush();
    deliver({ type: "Close", data: null });
    expect(seen.closes).toEqual(["Broken pipe"]);
    expect(bridge.commands("ws_send").filter((c) => c.includes('"Close"'))).toHaveLength(1);
  });

  it("close() sends Close 1000 \"Disconnected by client\" and reports nothing after", async () => {
    const link = await connectLink();
    const seen = watch(link);
    bridge.answer.ws_send = () => {
      throw "already closed";
    };
    await link.close();
    deliver({ type: "Close", data: { code: 1000, reason: "Disconnected by client" } });
    expect(seen.closes).toEqual([]);
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":42,"message":{"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}}}',
    ]);
  });

  it("times out after 6000 ms and closes a connection that opens later at once", async () => {
    vi.useFakeTimers();
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("velmora.local");
    const outcome = connecting.then(
      () => "open",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(5999);
    expect(bridge.commands("ws_send")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("timeout");

    open(77);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.commands("ws_send")).toEqual([
      'ws_send {"id":77,"message":{"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}}}',
    ]);
  });

  // The shell keeps a channel's handler until the page releases it, and the handler holds the link
  // (and through it the session): every way a connection ends must give the channel back.
  it.each([
    { end: "the device closes it", run: async () => deliver({ type: "Close", data: null }) },
    {
      end: "a send fails",
      run: async (link: SocketLink) => {
        bridge.answer.ws_send = () => {
          throw "Broken pipe";
        };
        link.send("#PING");
        await flush();
      },
    },
    { end: "the page closes it", run: (link: SocketLink) => link.close() },
  ])("gives its channel back when $end", async ({ run }) => {
    const link = await connectLink();
    const seen = watch(link);
    expect(bridge.channels.size).toBe(1);
    await run(link);
    expect(bridge.channels.size).toBe(0);
    expect(seen.closes.length).toBeLessThanOrEqual(1);
  });

  it("a refused or timed-out connect gives its channel back, also when it opens late", async () => {
    vi.useFakeTimers();
    bridge.answer.ws_connect = () => {
      throw "Connection refused";
    };
    await expect(SocketLink.connect("10.0.0.9")).rejects.toThrow("Connection refused");
    expect(bridge.channels.size).toBe(0);

    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const outcome = SocketLink.connect("velmora.local").catch((e: Error) => e.message);
    expect(bridge.channels.size).toBe(1);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await outcome).toBe("timeout");
    expect(bridge.channels.size).toBe(0);
    open(8);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.channels.size).toBe(0);
    expect(bridge.commands("ws_send")).toHaveLength(1); // the late connection's Close
  });

  it("works on a shell that cannot release channels", async () => {
    delete bridge.closeChannel;
    const link = await connectLink();
    const seen = watch(link);
    await link.close();
    deliver({ type: "Text", data: "after close" });
    deliver({ type: "Close", data: null });
    expect(seen).toEqual({ lines: [], closes: [] });
  });

  it("honours a given timeout and a connection in time stops the timer", async () => {
    vi.useFakeTimers();
    let open: (id: number) => void = () => {};
    bridge.answer.ws_connect = () => new Promise<number>((resolve) => (open = resolve));
    const connecting = SocketLink.connect("velmora.local", 200);
    await vi.advanceTimersByTimeAsync(150);
    open(3);
    const link = await connecting;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(link.closing).toBe(false);
    expect(bridge.commands("ws_send")).toEqual([]);
  });
});
