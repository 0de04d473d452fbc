// The wait for a lost USB port to come back: the note, the reconnect when a port change lists
// the port, a reopen that fails, the 10 minutes, and what ends the wait; the picker refilled by
// port changes while the dialog shows. On fake links, a fake view, fake port changes and fake
// timers.
import { describe, expect, it, vi } from "vitest";
import { PORT_RETURN_WAIT_MS } from "../connection-rules";
import { FakeLink } from "../testing/fake-link";
import type { ConnectionManager } from "./manager";
import {
  dotState,
  getItem,
  listOf,
  logged,
  manager,
  openLatest,
  opens,
  portListeners,
  portsChange,
  text,
  useHarness,
  view,
} from "./testing";

useHarness();

const PORT = "/dev/ttyUSB0";

/** Connected over USB on PORT long enough that a loss earns no quick retry. */
async function connectedLongEnough(m: ConnectionManager): Promise<FakeLink> {
  await vi.advanceTimersByTimeAsync(0); // the port list
  view.port = PORT;
  void m.connectUsbLink(false);
  const link = await openLatest();
  await vi.advanceTimersByTimeAsync(1000);
  return link;
}

/** The device answers on `link` with both records: the header turns green. */
function deviceAnswers(link: FakeLink): void {
  link.onLine('#S {"mode":"F"}');
  link.onLine('#I {"fw":"7g.4","params":[]}');
  link.onLine('#E {"mode":"F"}');
}

describe("the wait for a lost USB port", () => {
  it("shows the note; the port listed again reconnects by itself, a different port does not", async () => {
    const m = manager();
    const lost = await connectedLongEnough(m);
    lost.end("Input/output error");
    expect(text("c_msg")).toBe("Disconnected (Input/output error)");
    expect([view.dialogShown, view.waiting, dotState()]).toEqual([true, true, "dot off"]);

    // Another adapter plugged in: the picker shows it, nothing is opened.
    portsChange(listOf("/dev/ttyS0", "/dev/ttyACM0"));
    await vi.advanceTimersByTimeAsync(0);
    expect(opens).toHaveLength(1);
    expect(view.ports).toEqual(["/dev/ttyS0", "/dev/ttyACM0"]);

    portsChange(listOf("/dev/ttyS0", PORT));
    expect(opens.map((o) => o.name)).toEqual([PORT, PORT]);
    const back = await openLatest();
    expect(m.current?.link).toBe(back);
    expect([view.dialogShown, view.waiting]).toEqual([false, false]);
    expect(logged).toEqual([`Reconnected to ${PORT}`]);
    deviceAnswers(back);
    expect([dotState(), text("connLabel")]).toEqual(["dot on", `${PORT} · fw 7g.4`]);
    expect(getItem("vl.port")).toBe(PORT);
    // Connected: port changes are no longer heard.
    expect(portListeners.size).toBe(0);
  });

  it("keeps waiting after a reopen that fails, until the 10 minutes are up", async () => {
    const m = manager();
    (await connectedLongEnough(m)).end("Input/output error");

    portsChange(listOf(PORT));
    opens.at(-1)?.answer.reject(new Error("No such file or directory"));
    await vi.advanceTimersByTimeAsync(0);
    expect([view.waiting, m.current, text("c_msg")]).toEqual([
      true,
      null,
      "Disconnected (Input/output error)",
    ]);

    // The last moment of the 10 minutes since the loss.
    await vi.advanceTimersByTimeAsync(PORT_RETURN_WAIT_MS - 1);
    portsChange(listOf(PORT));
    expect(opens).toHaveLength(3);
    opens.at(-1)?.answer.reject(new Error("busy: Device or resource busy"));
    await vi.advanceTimersByTimeAsync(0);
    expect(view.waiting).toBe(true);

    await vi.advanceTimersByTimeAsync(1);
    expect(view.waiting).toBe(false);
    portsChange(listOf(PORT));
    expect(opens).toHaveLength(3);
    expect(logged).toEqual([]);
  });

  it("a change heard while a reopen is on its way is tried once more if that open fails", async () => {
    const m = manager();
    (await connectedLongEnough(m)).end("port closed");
    portsChange(listOf(PORT));
    portsChange(listOf(PORT));
    portsChange(listOf(PORT));
    expect(opens).toHaveLength(2);
    opens.at(-1)?.answer.reject(new Error("No such file or directory"));
    await vi.advanceTimersByTimeAsync(0);
    expect(opens).toHaveLength(3);
    const back = await openLatest();
    expect(m.current?.link).toBe(back);
  });

  it.each([
    ["Cancel", (m: ConnectionManager) => m.cancelWait()],
    ["Disconnect", (m: ConnectionManager) => void m.disconnect()],
    ["the user's USB connect", (m: ConnectionManager) => void m.connectUsbLink(false)],
    ["the user's WiFi connect", (m: ConnectionManager) => void m.connectWifiLink("a.local", false)],
  ])("%s ends the wait, also with a reopen on its way", async (_, act) => {
    const m = manager();
    (await connectedLongEnough(m)).end("port closed");
    portsChange(listOf(PORT));
    const onItsWay = opens.at(-1);
    act(m);
    await vi.advanceTimersByTimeAsync(0);
    expect(view.waiting).toBe(false);
    const opened = opens.length;

    // The reopen that arrives afterwards is closed at once; later changes open nothing.
    const late = new FakeLink("usb", PORT);
    onItsWay?.answer.resolve(late);
    await vi.advanceTimersByTimeAsync(0);
    expect(late.closing).toBe(true);
    expect(m.current?.link).not.toBe(late);
    portsChange(listOf(PORT));
    await vi.advanceTimersByTimeAsync(PORT_RETURN_WAIT_MS);
    expect(opens).toHaveLength(opened);
    expect(logged).toEqual([]);
  });

  it("starts after the quick retry fails, on the lost link's port", async () => {
    const m = manager();
    await vi.advanceTimersByTimeAsync(0);
    view.port = PORT;
    void m.connectUsbLink(false);
    (await openLatest()).end("Input/output error");
    expect(view.waiting).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    opens.at(-1)?.answer.reject(new Error("No such file or directory"));
    await vi.advanceTimersByTimeAsync(0);
    expect([text("c_msg"), view.waiting]).toEqual([
      "Connection failed: No such file or directory",
      true,
    ]);
    view.port = "/dev/ttyS0";
    portsChange(listOf("/dev/ttyS0", PORT));
    expect(opens.map((o) => o.name)).toEqual([PORT, PORT, PORT]);
  });

  it("is not for WiFi, nor for a link the user closed", async () => {
    const m = manager();
    void m.connectWifiLink("a.local", false);
    (await openLatest("wifi")).end("connection closed");
    expect(view.waiting).toBe(false);

    await connectedLongEnough(m);
    await m.disconnect();
    expect(view.waiting).toBe(false);
    portsChange(listOf(PORT));
    expect(opens).toHaveLength(2);
  });

  it("in a browser, waits for the granted port by its name", async () => {
    const m = manager({ isDesktop: false, hasWebSerial: true });
    void m.connectUsbLink(false);
    opens.at(-1)?.answer.resolve(new FakeLink("usb", "USB 303a:1001"));
    await vi.advanceTimersByTimeAsync(0);
    m.current?.link.onClose("port closed");
    expect(view.waiting).toBe(true);
    portsChange([{ name: "USB 303a:1002", label: "USB 303a:1002", usb: true }]);
    portsChange([{ name: "USB 303a:1001", label: "USB 303a:1001", usb: true }]);
    expect(opens.map((o) => o.name)).toEqual(["USB", "USB 303a:1001"]);
    await openLatest();
    expect(logged).toEqual(["Reconnected to USB 303a:1001"]);
    expect(getItem("vl.port")).toBeNull();
  });
});

describe("port changes while the dialog shows", () => {
  it("refill the picker, keeping the selection; a listing still on its way is dropped", async () => {
    let answer: (ports: ReturnType<typeof listOf>) => void = () => {};
    const m = manager(
      {},
      { listPorts: () => new Promise((resolve) => (answer = resolve)) },
    );
    portsChange(listOf("/dev/ttyS0", "/dev/ttyS1"));
    expect(view.ports).toEqual(["/dev/ttyS0", "/dev/ttyS1"]);
    view.port = "/dev/ttyS1";
    portsChange([{ name: "/dev/ttyACM0", label: "ACM", usb: true }, ...listOf("/dev/ttyS1")]);
    expect([view.ports, view.port]).toEqual([["/dev/ttyACM0", "/dev/ttyS1"], "/dev/ttyS1"]);
    answer(listOf("/dev/ttyS0"));
    await vi.advanceTimersByTimeAsync(0);
    expect(view.ports).toEqual(["/dev/ttyACM0", "/dev/ttyS1"]);

    portsChange([]);
    expect([view.ports, view.noPorts, view.usbOffered]).toEqual([[], true, false]);
    expect(m.waitingForPort).toBe(false);
  });

  it("are heard from the dialog's opening until a link is attached, then again after", async () => {
    const m = manager();
    expect(portListeners.size).toBe(1);
    const link = await connectedLongEnough(m);
    expect(portListeners.size).toBe(0);
    portsChange(listOf("/dev/ttyS9"));
    expect(view.ports).not.toContain("/dev/ttyS9");
    link.end("port closed");
    expect(portListeners.size).toBe(1);
    // The dialog opened again many times (Disconnect, failures): still one subscription.
    m.openConnectDialog();
    m.openConnectDialog();
    expect(portListeners.size).toBe(1);
  });
});
