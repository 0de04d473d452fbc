import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PortInfo } from "../bridge";
import { SerialLink, watchSerialPorts } from "./serial";
import { flush, installFakeBridge, restoreGlobals, watch, type FakeBridge } from "./testing";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(restoreGlobals);

describe("SerialLink", () => {
  async function openLink(gen = 7): Promise<SerialLink> {
    bridge.answer.serial_open = () => gen;
    return SerialLink.open("/dev/ttyUSB0");
  }

  it("subscribes to both events, and only then opens the port at 460800 baud", async () => {
    bridge.holdListens = true;
    bridge.answer.serial_open = () => 3;
    const opening = SerialLink.open("/dev/ttyACM0");
    await flush();
    expect(bridge.log).toEqual(["listen serial-lines"]);
    bridge.releaseListens();
    await flush();
    bridge.releaseListens();
    const link = await opening;
    expect(bridge.log).toEqual([
      "listen serial-lines",
      "listen serial-closed",
      'serial_open {"name":"/dev/ttyACM0","baud":460800}',
    ]);
    expect({ label: link.label, kind: link.kind, gen: link.gen, closing: link.closing }).toEqual({
      label: "/dev/ttyACM0",
      kind: "usb",
      gen: 3,
      closing: false,
    });
  });

  it("passes a refused open's text on unchanged and leaves no subscription behind", async () => {
    bridge.answer.serial_open = () => {
      throw "busy: Device or resource busy";
    };
    await expect(SerialLink.open("/dev/ttyUSB0")).rejects.toThrow(
      /^busy: Device or resource busy$/,
    );
    expect(bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed")).toBe(0);
  });

  it("fails the open when the port ends while opening, instead of handing out a dead link", async () => {
    let finish: (gen: number) => void = () => {};
    bridge.answer.serial_open = () => new Promise<number>((resolve) => (finish = resolve));
    const opening = SerialLink.open("/dev/ttyUSB0");
    await flush();
    bridge.emit("serial-closed", "Input/output error");
    finish(4);
    await expect(opening).rejects.toThrow("Input/output error");
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":4}']);
  });

  it("drops lines until onLine is installed, then delivers each in order", async () => {
    const link = await openLink();
    bridge.emit("serial-lines", ["early"]);
    const seen = watch(link);
    bridge.emit("serial-lines", []);
    bridge.emit("serial-lines", ["#HELLO x", "console text"]);
    bridge.emit("serial-lines", ["#S {}"]);
    expect(seen.lines).toEqual(["#HELLO x", "console text", "#S {}"]);
  });

  it("writes each line with one \\n and does not wait for it", async () => {
    const link = await openLink();
    bridge.answer.serial_write = () => new Promise(() => {});
    link.send("#PING");
    link.send("#MODE 1 F");
    expect(bridge.commands("serial_write")).toEqual([
      'serial_write {"data":"#PING\\n"}',
      'serial_write {"data":"#MODE 1 F\\n"}',
    ]);
  });

  it("reports the port's end once and unsubscribes", async () => {
    const link = await openLink();
    const seen = watch(link);
    bridge.emit("serial-closed", "Input/output error");
    bridge.emit("serial-closed", "again");
    bridge.emit("serial-lines", ["after the end"]);
    expect(seen).toEqual({ lines: [], closes: ["Input/output error"] });
    expect(link.closing).toBe(true);
    expect(bridge.unlistened.sort()).toEqual(["serial-closed", "serial-lines"]);
  });

  it("closes its own generation after a refused write and reports the refusal once", async () => {
    const link = await openLink(9);
    const seen = watch(link);
    bridge.answer.serial_write = () => {
      throw "port not open";
    };
    // The close goes out once the link has ended and unsubscribed, before the report.
    let atClose: unknown;
    bridge.answer.serial_close = () => {
      atClose = {
        closing: link.closing,
        subscribers: bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed"),
        reported: [...seen.closes],
      };
      throw "ignored";
    };
    link.send("#PING");
    link.send("#PING");
    await flush();
    bridge.emit("serial-closed", "late event");
    expect(atClose).toEqual({ closing: true, subscribers: 0, reported: [] });
    expect(seen.closes).toEqual(["port not open"]);
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":9}']);
    expect(bridge.subscribers("serial-lines") + bridge.subscribers("serial-closed")).toBe(0);
  });

  it("close() reports nothing, closes with the generation and ignores its failure", async () => {
    const link = await openLink(5);
    const seen = watch(link);
    bridge.answer.serial_close = () => {
      throw "no such port";
    };
    bridge.answer.serial_write = () => {
      throw "port not open";
    };
    const closed = link.close();
    expect(link.closing).toBe(true);
    await closed;
    link.send("#BYE");
    await flush();
    bridge.emit("serial-closed", "Input/output error");
    expect(seen.closes).toEqual([]);
    expect(bridge.commands("serial_close")).toEqual(['serial_close {"gen":5}']);
  });
});

describe("watchSerialPorts", () => {
  const list: PortInfo[] = [{ name: "/dev/ttyUSB0", label: "/dev/ttyUSB0 – CP2102", usb: true }];

  it("hands on each new list until stopped, also when stopped before the shell subscribed", async () => {
    const heard: PortInfo[][] = [];
    const stop = watchSerialPorts((ports) => heard.push(ports));
    await flush();
    bridge.emit("serial-ports", list);
    bridge.emit("serial-ports", []);
    expect(heard).toEqual([list, []]);
    stop();
    expect(bridge.subscribers("serial-ports")).toBe(0);

    bridge.holdListens = true;
    const early = watchSerialPorts((ports) => heard.push(ports));
    early();
    bridge.releaseListens();
    await flush();
    bridge.emit("serial-ports", list);
    expect(heard).toHaveLength(2);
    expect(bridge.subscribers("serial-ports")).toBe(0);
  });
});
