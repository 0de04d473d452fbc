import { afterEach, describe, expect, it, vi } from "vitest";
import { fixedHostOf, hostFlagsOf, isServedByDevice, type PageAddress } from "./host";

afterEach(() => {
  delete (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__;
  vi.unstubAllGlobals();
});

const at = (href: string): PageAddress => {
  const url = new URL(href);
  return { protocol: url.protocol, hostname: url.hostname, port: url.port, search: url.search };
};

describe("host flags", () => {
  it.each([
    { href: "http://192.168.4.1/", served: true, fixed: "192.168.4.1" },
    { href: "http://192.168.4.1:80/", served: true, fixed: "192.168.4.1" },
    { href: "http://velmora.local/?x=1", served: true, fixed: "velmora.local" },
    { href: "http://192.168.4.1:8080/", served: false, fixed: "" },
    { href: "https://192.168.4.1/", served: false, fixed: "" },
    { href: "http://localhost/", served: false, fixed: "" },
    { href: "http://localhost.example/", served: false, fixed: "" },
    { href: "http://127.0.0.5/", served: false, fixed: "" },
    { href: "http://[::1]/", served: false, fixed: "" },
    { href: "file:///tmp/index.html", served: false, fixed: "" },
    { href: "file:///tmp/index.html?ws=10.0.0.7", served: false, fixed: "10.0.0.7" },
    { href: "http://192.168.4.1/?ws=velmora.local", served: true, fixed: "velmora.local" },
    { href: "http://192.168.4.1/?ws=", served: true, fixed: "192.168.4.1" },
    { href: "http://localhost:5173/?ws=[fe80::1]", served: false, fixed: "[fe80::1]" },
    { href: "http://localhost/?ws=evil.example:9000/x", served: false, fixed: "" },
    // A link handed out may name the device, never its port: the typed address alone may.
    { href: "http://localhost/?ws=127.0.0.1:8081", served: false, fixed: "" },
    { href: "http://192.168.4.1/?ws=[::1]:8081", served: true, fixed: "192.168.4.1" },
    { href: "http://localhost/?ws=a%40b", served: false, fixed: "" },
    { href: "http://192.168.4.1/?ws=10.0.0.7/path", served: true, fixed: "192.168.4.1" },
  ])("$href: served by device $served, fixed host '$fixed'", ({ href, served, fixed }) => {
    expect(isServedByDevice(at(href), false)).toBe(served);
    expect(fixedHostOf(at(href), false)).toBe(fixed);
  });

  it("a desktop page is never served by the device; only its ws parameter fixes a host", () => {
    expect(isServedByDevice(at("http://192.168.4.1/"), true)).toBe(false);
    expect(fixedHostOf(at("http://192.168.4.1/"), true)).toBe("");
    expect(fixedHostOf(at("velmora://app/index.html?ws=10.0.0.7"), true)).toBe("10.0.0.7");
  });
});

describe("hostFlagsOf", () => {
  const none = {
    isDesktop: false,
    hasWebSerial: false,
    servedByDevice: false,
    secureOnly: false,
    fixedHost: "",
  };

  it.each([
    {
      host: "a browser page from https, with the serial API",
      facts: { href: "https://example.test/", desktop: false, api: true, secure: true },
      flags: { ...none, hasWebSerial: true, secureOnly: true },
    },
    {
      host: "the device's own page (plain http, not a secure context)",
      facts: { href: "http://192.168.4.1/", desktop: false, api: true, secure: false },
      flags: { ...none, servedByDevice: true, fixedHost: "192.168.4.1" },
    },
    {
      host: "a local page without the serial API",
      facts: { href: "http://localhost/?ws=10.0.0.7", desktop: false, api: false, secure: true },
      flags: { ...none, fixedHost: "10.0.0.7" },
    },
    {
      host: "the desktop shell, even at an https address",
      facts: { href: "https://192.168.4.1/", desktop: true, api: false, secure: true },
      flags: { ...none, isDesktop: true },
    },
  ])("$host", ({ facts: { href, desktop, api, secure }, flags }) => {
    const facts = { address: at(href), desktop, hasSerialApi: api, secureContext: secure };
    expect(hostFlagsOf(facts)).toEqual(flags);
  });

  it("the page's flags are found once, from its address, the bridge and the browser", async () => {
    vi.stubGlobal("location", new URL("https://example.test/app?ws=velmora.local"));
    vi.stubGlobal("isSecureContext", true);
    vi.stubGlobal("navigator", { serial: { requestPort: () => Promise.reject(new Error("no")) } });
    vi.resetModules();
    const { pageHostFlags } = await import("./host");
    const first = pageHostFlags();
    expect(first).toEqual({
      isDesktop: false,
      hasWebSerial: true,
      servedByDevice: false,
      secureOnly: true,
      fixedHost: "velmora.local",
    });
    // Nothing that changes later changes them: they are the same, unchangeable object.
    (globalThis as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__ = {};
    vi.stubGlobal("location", new URL("http://192.168.4.1/"));
    expect(pageHostFlags()).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
  });
});
