// Where the page runs, found once: inside the desktop shell or in an ordinary browser, whether
// the browser offers Web Serial, whether the device itself served the page, and the host to
// connect to by itself. The host never changes while the page lives.
import { isDesktop } from "./bridge";
import { webSerialApi } from "./links/web-serial";

export interface HostFlags {
  /** Inside the desktop shell: its bridge exists. */
  readonly isDesktop: boolean;
  /** The browser's Web Serial API is there and the page may use it. */
  readonly hasWebSerial: boolean;
  /** The device's own web server served the page. */
  readonly servedByDevice: boolean;
  /** A browser page loaded over https, which may not open the device's plain ws:// socket. */
  readonly secureOnly: boolean;
  /** The host to connect to by itself, or "". */
  readonly fixedHost: string;
}

/** The parts of the page's address that the host flags depend on. */
export interface PageAddress {
  protocol: string;
  hostname: string;
  port: string;
  search: string;
}

/** Served by the device itself: plain http from a non-loopback host on the default port. */
export function isServedByDevice(address: PageAddress, desktop: boolean): boolean {
  if (desktop || address.protocol !== "http:" || address.hostname === "") return false;
  const host = address.hostname.toLowerCase();
  if (host.startsWith("localhost") || host.startsWith("127.") || host.startsWith("[::1]")) return false;
  return address.port === "" || address.port === "80";
}

// The ws parameter comes from the page's address, which anyone can hand out as a link: only a bare
// host name or address is taken, never text that would change the URL's port, path or user part;
// anything else counts as no parameter.
const PLAIN_HOST = /^(?:[A-Za-z0-9._~-]+|\[[0-9A-Fa-f:.]+\])$/;

/** The host to connect to by itself: the ws parameter, else the device's own host when served
 * by it, else "". */
export function fixedHostOf(address: PageAddress, desktop: boolean): string {
  const ws = new URLSearchParams(address.search).get("ws") ?? "";
  if (PLAIN_HOST.test(ws)) return ws;
  return isServedByDevice(address, desktop) ? address.hostname : "";
}

/** The browser offers Web Serial and the page may use it (a secure context). */
export function webSerialUsable(hasSerialApi: boolean, secureContext: boolean): boolean {
  return hasSerialApi && secureContext;
}

/** What the flags are made of, each as the page finds it. */
export interface HostFacts {
  address: PageAddress;
  desktop: boolean;
  hasSerialApi: boolean;
  secureContext: boolean;
}

/** The flags for a page at `address` on the given host. */
export function hostFlagsOf(facts: HostFacts): HostFlags {
  const { address, desktop } = facts;
  return Object.freeze({
    isDesktop: desktop,
    hasWebSerial: webSerialUsable(facts.hasSerialApi, facts.secureContext),
    servedByDevice: isServedByDevice(address, desktop),
    secureOnly: !desktop && address.protocol === "https:",
    fixedHost: fixedHostOf(address, desktop),
  });
}

const NO_ADDRESS: PageAddress = { protocol: "", hostname: "", port: "", search: "" };

let flags: HostFlags | undefined;

/** This page's flags, computed at the first call and the same object from then on. */
export function pageHostFlags(): HostFlags {
  flags ??= hostFlagsOf({
    address: globalThis.location ?? NO_ADDRESS,
    desktop: isDesktop(),
    hasSerialApi: webSerialApi() !== undefined,
    secureContext: globalThis.isSecureContext === true,
  });
  return flags;
}
