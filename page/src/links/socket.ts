// The desktop's WiFi link: the shell's WebSocket client ("websocket" module), which the page's
// origin does not bind, to the device's line server. Each protocol line is one text message.
import { channel, closeChannel, invoke, type WsMessage } from "../bridge";
import { deviceSocketUrl, parseDeviceAddress } from "../device-address";
import { errorText } from "../errors";
import { fill, translate } from "../texts";
import {
  CLOSE_WAIT_MS,
  ignore,
  realTimers,
  reportEnd,
  settleWithin,
  type Link,
  type Timers,
} from "./link";

export const SOCKET_TIMEOUT_MS = 6000;
/** Messages a socket link keeps from before its session listens; the device sends two records. */
const EARLY_MESSAGES_KEPT = 256;

/**
 * The device's line server at a typed address: plain WebSocket, path "/", on the port the address
 * names or else 81 ("ws://host:81/", "ws://host:8081/", "ws://[::1]:81/"). Throws, with a text for
 * the connect dialog, when the address is none (blanks, a scheme, a bad port), so that nothing is
 * dialled.
 */
export function socketUrl(address: string): string {
  const parsed = parseDeviceAddress(address);
  if (parsed === null) throw new Error(fill(translate("badAddress"), { address }));
  return deviceSocketUrl(parsed);
}

const CLOSE_BY_CLIENT: WsMessage = {
  type: "Close",
  data: { code: 1000, reason: "Disconnected by client" },
};

const disconnect = (id: number): Promise<unknown> =>
  invoke("ws_send", { id, message: CLOSE_BY_CLIENT });

export class SocketLink implements Link {
  readonly kind = "wifi" as const;
  onClose: (reason: string) => void = ignore;
  closing = false;
  /** The shell's connection id; set once the connection is open. */
  ws = 0;
  /** The bridge channel that carries the connection's messages; 0 once released. */
  private channelId = 0;
  private lineHandler: (line: string) => void = ignore;
  /**
   * The shell may deliver the device's first messages (its description, sent on connect) before
   * the answer to ws_connect; they wait here, in order, until the session installs its listener.
   */
  private early: WsMessage[] | null = [];

  private constructor(
    readonly label: string,
    private readonly timers: Timers,
  ) {}

  get onLine(): (line: string) => void {
    return this.lineHandler;
  }

  set onLine(handler: (line: string) => void) {
    this.lineHandler = handler;
    const early = this.early;
    if (!early) return;
    this.early = null;
    // After the task that installs the listener, so that the session's onClose is in place too.
    queueMicrotask(() => {
      for (const message of early) this.received(message);
    });
  }

  /** Connects to the device's line server at `host` (a typed address, see `socketUrl`); fails
   * with "timeout", the client's error text, or, without dialling, the text of a bad address. */
  static connect(
    host: string,
    timeout = SOCKET_TIMEOUT_MS,
    timers: Timers = realTimers,
  ): Promise<SocketLink> {
    const link = new SocketLink(host, timers);
    return new Promise<SocketLink>((resolve, reject) => {
      let url: string;
      try {
        url = socketUrl(host);
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      let settled = false;
      let open = false;
      let id: number;
      try {
        id = link.channelId = channel<WsMessage>((message) => {
          if (link.early) {
            if (link.early.length < EARLY_MESSAGES_KEPT) link.early.push(message);
          } else if (open) {
            link.received(message);
          }
        });
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      const timer = timers.setTimeout(() => {
        if (settled) return;
        settled = true;
        link.release();
        reject(new Error("timeout"));
      }, timeout);
      invoke("ws_connect", { url, channel: id }).then(
        (connection) => {
          if (settled) {
            // Too late: the caller has given up on this connection.
            disconnect(connection).catch(ignore);
            return;
          }
          settled = true;
          timers.clearTimeout(timer);
          link.ws = connection;
          open = true;
          resolve(link);
        },
        (e: unknown) => {
          if (settled) return;
          settled = true;
          timers.clearTimeout(timer);
          link.release();
          reject(e);
        },
      );
    });
  }

  private received(message: WsMessage): void {
    if (this.closing) return;
    if (message.type === "Text" && typeof message.data === "string") {
      this.onLine(message.data);
    } else if (message.type === "Close") {
      reportEnd(this, "connection closed", () => this.release());
    }
  }

  /** Gives the bridge channel back once nothing more is wanted from the connection; otherwise
   * its handler, and with it this link and its session, would stay reachable for good. */
  private release(): void {
    const id = this.channelId;
    if (id === 0) return;
    this.channelId = 0;
    this.early = null;
    closeChannel(id);
  }

  send(text: string): void {
    invoke("ws_send", { id: this.ws, message: { type: "Text", data: text } }).catch(
      (e: unknown) =>
        reportEnd(this, errorText(e), () => {
          disconnect(this.ws).catch(ignore);
          this.release();
        }),
    );
  }

  async close(): Promise<void> {
    this.closing = true;
    this.release();
    // The Close is sent; its answer is not waited out: a peer that has vanished may keep it
    // for long, and a failure is ignored anyway.
    await settleWithin(disconnect(this.ws), CLOSE_WAIT_MS, this.timers);
  }
}
