// Where the links lived before they moved to links/ and host.ts; kept only until every importer
// names those modules itself.
export { isDesktop } from "./bridge";
export * from "./links/link";
export * from "./links/lines";
export * from "./links/serial";
export * from "./links/socket";
export * from "./links/web-serial";
export * from "./links/browser-socket";
export {
  fixedHostOf,
  isServedByDevice,
  pageHostFlags,
  webSerialUsable,
  type HostFlags,
  type PageAddress,
} from "./host";
import { pageHostFlags } from "./host";

export const hasWebSerial = (): boolean => pageHostFlags().hasWebSerial;
export const servedByDevice = (): boolean => pageHostFlags().servedByDevice;
export const fixedHost = (): string => pageHostFlags().fixedHost;
