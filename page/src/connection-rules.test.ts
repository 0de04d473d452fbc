import { describe, expect, it } from "vitest";
import {
  choosePort,
  earnsQuickRetry,
  isBusyText,
  orderPorts,
} from "./connection-rules";

const port = (name: string, usb: boolean) => ({ name, label: `${name} label`, usb });

describe("port order and choice", () => {
  const listed = [
    port("/dev/ttyS0", false),
    port("/dev/ttyUSB1", true),
    port("/dev/ttyS1", false),
    port("/dev/ttyACM0", true),
  ];
  const ordered = orderPorts(listed);

  it("puts USB ports first, each group in listed order", () => {
    expect(ordered.map((p) => p.name)).toEqual([
      "/dev/ttyUSB1",
      "/dev/ttyACM0",
      "/dev/ttyS0",
      "/dev/ttyS1",
    ]);
  });

  it.each([
    { wanted: "/dev/ttyS1", chosen: "/dev/ttyS1" },
    { wanted: "/dev/ttyUSB9", chosen: "/dev/ttyUSB1" },
    { wanted: "", chosen: "/dev/ttyUSB1" },
  ])("wanted $wanted selects $chosen", ({ wanted, chosen }) => {
    expect(choosePort(ordered, wanted)).toBe(chosen);
  });

  it("chooses nothing from an empty list", () => {
    expect(choosePort([], "/dev/ttyUSB0")).toBe("");
  });
});

describe("isBusyText", () => {
  // The system's own texts ("Access is denied.", "Accesso negato.", "Device or resource busy")
  // are recognised where the open fails, which then says "busy: ": the page trusts that alone.
  it.each([
    ["busy: Device or resource busy", true],
    ["busy: Access is denied.", true],
    ["busy: Accesso negato.", true],
    ["busy: ", true],
    ["Port IN USE", false],
    ["Access is denied.", false],
    ["Busy: Device or resource busy", false],
    ["not a serial port: /tmp/busy", false],
    ["Permission denied", false],
    ["No such file or directory", false],
    ["", false],
  ])("%j → %s", (text, busy) => {
    expect(isBusyText(text)).toBe(busy);
  });
});

describe("earnsQuickRetry", () => {
  const early = { desktop: true, kind: "usb", retryUsed: false, openedAt: 10_000, now: 10_999 };
  it.each([
    [{}, true],
    [{ now: 11_000 }, false],
    [{ retryUsed: true }, false],
    [{ kind: "wifi" }, false],
    [{ desktop: false }, false],
  ])("%j → %s", (change, retried) => {
    expect(earnsQuickRetry({ ...early, ...change })).toBe(retried);
  });
});
