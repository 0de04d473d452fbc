import { describe, expect, it } from "vitest";
import { deviceSocketUrl, parseDeviceAddress } from "./device-address";

describe("parseDeviceAddress", () => {
  it.each([
    { text: "velmora.local", host: "velmora.local", port: 81 },
    { text: "192.168.4.1", host: "192.168.4.1", port: 81 },
    { text: "127.0.0.1:8081", host: "127.0.0.1", port: 8081 },
    { text: "velmora.local:81", host: "velmora.local", port: 81 },
    { text: "my_device-2.lan:1", host: "my_device-2.lan", port: 1 },
    { text: "gerät.local:65535", host: "gerät.local", port: 65535 },
    { text: "[::1]", host: "::1", port: 81 },
    { text: "[::1]:8081", host: "::1", port: 8081 },
    { text: "[fe80::1:2]:81", host: "fe80::1:2", port: 81 },
    // Without brackets an IPv6 address keeps all its colons: it names no port.
    { text: "fe80::1:8081", host: "fe80::1:8081", port: 81 },
    { text: "::ffff:192.168.4.1", host: "::ffff:192.168.4.1", port: 81 },
  ])("$text: host $host, port $port", ({ text, host, port }) => {
    expect(parseDeviceAddress(text)).toEqual({ host, port });
  });

  it.each([
    "",
    "velmora local",
    "ws://velmora.local",
    "velmora.local/",
    "velmora.local/path",
    "user@velmora.local",
    "velmora.local:",
    ":8081",
    "velmora.local:0",
    "velmora.local:65536",
    "velmora.local:99999",
    "velmora.local:123456",
    "velmora.local:+81",
    "velmora.local:8o81",
    "velmora.local:81:82",
    "a:b:c",
    "[::1",
    "[::1]8081",
    "[::1]:",
    "[velmora.local]:81",
    "[1:2:3:4:5:6:7:8:9]",
    "::1::2",
    "velmora.local?x",
    "velmora.local#x",
  ])("%j is no device address", (text) => {
    expect(parseDeviceAddress(text)).toBeNull();
  });
});

describe("deviceSocketUrl", () => {
  it.each([
    { host: "velmora.local", port: 81, url: "ws://velmora.local:81/" },
    { host: "127.0.0.1", port: 8081, url: "ws://127.0.0.1:8081/" },
    { host: "::1", port: 8081, url: "ws://[::1]:8081/" },
  ])("$host port $port: $url", ({ host, port, url }) => {
    expect(deviceSocketUrl({ host, port })).toBe(url);
  });
});
