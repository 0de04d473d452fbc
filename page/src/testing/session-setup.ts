// A session on a fake link that records every event with its data, for the session's tests.
import type { SessionEvents } from "../device";
import { DeviceSession } from "../session";
import { FakeLink } from "./fake-link";

const EVENT_NAMES: ReadonlyArray<keyof SessionEvents> = [
  "hello",
  "info",
  "status",
  "spectrum",
  "profile",
  "log",
  "console",
  "closed",
];

export function setup(kind: "usb" | "wifi" = "usb") {
  const link = new FakeLink(kind);
  const session = new DeviceSession(link);
  const events: Array<keyof SessionEvents> = [];
  /** The data of each event, in order. */
  const heard: Array<{ event: keyof SessionEvents; data: unknown }> = [];
  for (const event of EVENT_NAMES) {
    session.on(event, (data) => {
      events.push(event);
      heard.push({ event, data });
    });
  }
  /** The data of the last `event`, or "" when there was none (for the log and console texts). */
  const last = (event: keyof SessionEvents): unknown =>
    heard.filter((h) => h.event === event).at(-1)?.data ?? "";
  const feed = (...lines: string[]) => lines.forEach((line) => link.onLine(line));
  return { link, session, events, heard, last, feed };
}
