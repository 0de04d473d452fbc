// The device's address as people type it, and the one place that knows its defaults.

// The device's mDNS host name when nobody has changed it: the connect dialog's default and the
// address the WiFi note sends people to. One place, so the two never disagree.
export const DEFAULT_HOST = "velmora.local";

/** The port of the device's line server; an address that names no port means this one. */
export const DEVICE_PORT = 81;

/** A typed address taken apart: the host (an IPv6 address without brackets) and the port. */
export interface DeviceAddress {
  readonly host: string;
  readonly port: number;
}

// A host name or IPv4 address: letters of any script, digits, dots, hyphens, underscores, tildes.
const NAME = /^[\p{L}\p{N}._~-]+$/u;
// What may be an IPv6 address: hex digits and colons, at least two of them, maybe an IPv4 tail.
const IPV6_LIKE = /^(?=.*:.*:)[0-9A-Fa-f:.]+$/;
const PORT = /^[0-9]{1,5}$/;

/** An IPv6 address as the URL parser takes it (eight groups at most, one "::", and so on). */
function isIpv6(text: string): boolean {
  if (!IPV6_LIKE.test(text)) return false;
  try {
    new URL(`ws://[${text}]/`);
    return true;
  } catch {
    return false;
  }
}

/**
 * Reads "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address; a missing port is the
 * device's own (81). Null for anything else: blanks, a scheme, a path, user information, an empty
 * host or port, a port outside 1 to 65535.
 */
export function parseDeviceAddress(text: string): DeviceAddress | null {
  let host = text;
  let port = "";
  if (text.startsWith("[")) {
    const close = text.indexOf("]");
    if (close < 0) return null;
    host = text.slice(1, close);
    const rest = text.slice(close + 1);
    if (rest !== "") {
      if (!rest.startsWith(":")) return null;
      port = rest.slice(1);
      if (port === "") return null;
    }
    if (!isIpv6(host)) return null;
  } else if (isIpv6(text)) {
    // Two colons or more and nothing but hex: an IPv6 address, never "host:port".
    host = text;
  } else {
    const colon = text.lastIndexOf(":");
    if (colon >= 0) {
      host = text.slice(0, colon);
      port = text.slice(colon + 1);
      if (port === "") return null;
    }
    if (!NAME.test(host)) return null;
  }
  if (port === "") return { host, port: DEVICE_PORT };
  if (!PORT.test(port)) return null;
  const number = Number(port);
  return number >= 1 && number <= 65535 ? { host, port: number } : null;
}

/** The URL of the device's line server at `address`: plain WebSocket, path "/". */
export function deviceSocketUrl(address: DeviceAddress): string {
  const host = address.host.includes(":") ? `[${address.host}]` : address.host;
  return `ws://${host}:${address.port}/`;
}
