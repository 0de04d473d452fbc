// The hint beside "Waiting for the device..." for a USB link that opens but never answers: when
// it shows, that the page keeps waiting under it, and what takes it away.
import { describe, expect, it, vi } from "vitest";
import { NO_ANSWER_HINT_MS } from "../connection-rules";
import type { FakeLink } from "../testing/fake-link";
import { dotState, manager, openLatest, text, useHarness, view } from "./testing";

useHarness();

const hint = "No answer from /dev/ttyUSB0 yet. Is it a Velmora, and is it running?";

async function usbLink(): Promise<{ m: ReturnType<typeof manager>; link: FakeLink }> {
  const m = manager();
  await vi.advanceTimersByTimeAsync(0); // the port list
  void m.connectUsbLink(false);
  const link = await openLatest();
  return { m, link };
}

describe("a USB link that does not answer", () => {
  it("gets the hint after 5 s beside the waiting text, and the page keeps waiting", async () => {
    const { m, link } = await usbLink();
    await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS - 1);
    expect(view.hint).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect(view.hint).toBe(hint);
    expect(dotState()).toBe("dot wait");
    expect(text("connLabel")).toBe("/dev/ttyUSB0 · Waiting for the device...");

    // Still waiting a minute later: the hello is repeated and nothing is given up.
    const sent = link.sent.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(m.current?.link).toBe(link);
    expect(link.sent.length).toBeGreaterThan(sent);
    expect(view.hint).toBe(hint);
  });

  it.each([
    { line: "#HELLO Velmora 7g.4", before: true, gone: true },
    { line: '#I {"fw":"7g.4","params":[]}', before: true, gone: true },
    { line: '#S {"mode":"F"}', before: true, gone: true },
    { line: "#L learn done", before: false, gone: true },
    // Text that is not our protocol (a boot loader, another program) is no answer.
    { line: "rst:0x1 (POWERON_RESET),boot:0x13", before: true, gone: false },
    { line: "#NOPE what", before: false, gone: false },
  ])("the line '$line' (before 5 s: $before) takes the hint away: $gone", async (c) => {
    const { link } = await usbLink();
    if (c.before) {
      await vi.advanceTimersByTimeAsync(1000);
      link.onLine(c.line);
      await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS);
    } else {
      await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS);
      expect(view.hint).toBe(hint);
      link.onLine(c.line);
    }
    expect(view.hint).toBe(c.gone ? "" : hint);
    // An answer ends the wait for good: no hint later either.
    await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS);
    expect(view.hint).toBe(c.gone ? "" : hint);
  });

  it.each([
    { how: "the link ends", end: (_m: ReturnType<typeof manager>, l: FakeLink) => l.end("port closed") },
    { how: "Disconnect", end: (m: ReturnType<typeof manager>) => void m.disconnect() },
  ])("goes when $how, and a new link times its own silence", async ({ end }) => {
    const { m, link } = await usbLink();
    await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS);
    expect(view.hint).toBe(hint);
    end(m, link);
    await vi.advanceTimersByTimeAsync(0);
    expect(view.hint).toBe("");

    void m.connectUsbLink(false);
    const next = await openLatest();
    await vi.advanceTimersByTimeAsync(NO_ANSWER_HINT_MS - 1);
    expect(view.hint).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect(view.hint).toBe(hint);
    next.onLine("#HELLO Velmora 7g.4");
    expect(view.hint).toBe("");
  });

  it("never shows for a WiFi link", async () => {
    const m = manager();
    void m.connectWifiLink("velmora.local", false);
    await openLatest("wifi");
    await vi.advanceTimersByTimeAsync(3 * NO_ANSWER_HINT_MS);
    expect(view.hint).toBe("");
  });
});
