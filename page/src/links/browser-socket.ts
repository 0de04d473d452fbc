// The browser's WiFi link: the browser's own WebSocket to the device's line server. Each
// protocol line is one text message; a line sent while the socket is not open is dropped.
import { errorText } from "../errors";
import { ignore, realTimers, reportEnd, type Link, type Timers } from "./link";
import { socketUrl } from "./socket";

export const BROWSER_SOCKET_TIMEOUT_MS = 5000;

export class BrowserSocketLink implements Link {
  readonly kind = "wifi" as const;
  onLine: (line: string) => void = ignore;
  onClose: (reason: string) => void = ignore;
  closing = false;
  ws: WebSocket | null = null;

  private constructor(readonly label: string) {}

  /** Connects with the browser's WebSocket; fails with "timeout", "connection failed" or the
   * browser's error when no socket can be made. */
  static connect(
    host: string,
    timeout = BROWSER_SOCKET_TIMEOUT_MS,
    timers: Timers = realTimers,
  ): Promise<BrowserSocketLink> {
    const link = new BrowserSocketLink(host);
    return new Promise<BrowserSocketLink>((resolve, reject) => {
      let ws: WebSocket;
      try {
        ws = new WebSocket(socketUrl(host));
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      link.ws = ws;
      let timer: unknown = timers.setTimeout(() => {
        timer = undefined;
        // The socket's later close event must report nothing.
        link.closing = true;
        ws.close();
        reject(new Error("timeout"));
      }, timeout);
      const stopTimer = (): void => {
        if (timer !== undefined) timers.clearTimeout(timer);
        timer = undefined;
      };
      ws.onopen = () => {
        stopTimer();
        resolve(link);
      };
      ws.onerror = () => {
        stopTimer();
        reject(new Error("connection failed"));
      };
      ws.onmessage = (event: MessageEvent) => {
        if (!link.closing && typeof event.data === "string") link.onLine(event.data);
      };
      ws.onclose = () => {
        stopTimer();
        // A socket that closes before it ever opened has failed to connect.
        reject(new Error("connection failed"));
        reportEnd(link, "connection closed");
      };
    });
  }

  send(text: string): void {
    const ws = this.ws;
    if (ws === null || ws.readyState !== 1 /* OPEN */) return;
    try {
      ws.send(text);
    } catch {
      // Dropped without a report, as a line sent while the socket is not open.
    }
  }

  async close(): Promise<void> {
    this.closing = true;
    this.ws?.close();
  }
}
