// The device's mDNS host name when nobody has changed it: the connect dialog's default and the
// address the WiFi note sends people to. One place, so the two never disagree.
export const DEFAULT_HOST = "velmora.local";
