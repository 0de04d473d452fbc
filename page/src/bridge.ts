// The desktop shell's IPC bridge, typed. This is the only module that touches
// window.__VELMORA_IPC__: everything else reaches native commands and events through the
// functions below, so tests can replace the bridge object with a fake before the page loads.
//
// The shell rejects a command with a plain string; `invoke` turns every rejection into an Error
// whose message is that text unchanged (callers match on it, e.g. the "busy: " prefix).

/** One port of `serial_list`'s answer. */
export interface PortInfo {
  name: string;
  label: string;
  usb: boolean;
}

/** A message of the shell's WebSocket module, both directions. */
export type WsMessage =
  | { type: "Text"; data: string }
  | { type: "Close"; data: { code: number; reason: string } | null }
  | { type: string; data?: unknown };

/** Commands the page may invoke: their named arguments and JSON results. */
export interface Commands {
  serial_list: { args: Record<string, never>; result: PortInfo[] };
  serial_open: { args: { name: string; baud: number }; result: number };
  serial_write: { args: { data: string }; result: null };
  serial_close: { args: { gen?: number | null }; result: null };
  ws_connect: { args: { url: string; channel: number }; result: number };
  ws_send: { args: { id: number; message: WsMessage }; result: null };
  /** Bytes still free on the disk that holds the window's local storage; `kept` false when this
   * run keeps nothing on disk (the disk had no room to open it safely). */
  storage_measure: { args: Record<string, never>; result: { free: number; kept: boolean } };
}

/** Native events and their payloads. */
export interface Events {
  "serial-lines": string[];
  "serial-closed": string;
  /** The system's serial ports changed (or a port named on the command line appeared): the
   * new list, as `serial_list` gives it. */
  "serial-ports": PortInfo[];
  /** A download the window filed: where it went, or why it could not be saved. */
  "download-done": { name: string; path: string } | { name: string; error: string };
  /** Something the shell could not set up for the window, said once, even before the page
   * listened: `what` names it, `error` the shell's reason. */
  "shell-warning": { what: "network-filter"; error: string };
}

/** The object the shell injects (and test fakes imitate). */
export interface Ipc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(handler: (message: unknown) => void): number;
  /** Drops a channel's handler; later messages for it are ignored. Older shells lack it. */
  closeChannel?(id: number): void;
}

const ipc = (): Ipc | undefined =>
  (globalThis as unknown as { __VELMORA_IPC__?: Ipc }).__VELMORA_IPC__;

function required(): Ipc {
  const bridge = ipc();
  if (bridge === undefined) throw new Error("no desktop bridge");
  return bridge;
}

/** True inside the desktop shell: its bridge exists before the page's script runs. */
export const isDesktop = (): boolean => ipc() !== undefined;

const asError = (reason: unknown): Error =>
  reason instanceof Error ? reason : new Error(typeof reason === "string" ? reason : String(reason));

/** Runs a native command; rejects with an Error carrying the native text unchanged. */
export async function invoke<C extends keyof Commands>(
  command: C,
  ...args: Commands[C]["args"] extends Record<string, never> ? [] : [Commands[C]["args"]]
): Promise<Commands[C]["result"]> {
  try {
    return (await required().invoke(command, args[0] ?? {})) as Commands[C]["result"];
  } catch (e) {
    throw asError(e);
  }
}

/** Subscribes to a native event; resolves, once subscribed, with the unsubscribe operation. */
export async function listen<E extends keyof Events>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  try {
    return await required().listen(event, handler as (payload: unknown) => void);
  } catch (e) {
    throw asError(e);
  }
}

/** An ordered callback channel; pass the id as a command argument. */
export function channel<T = unknown>(handler: (message: T) => void): number {
  return required().channel(handler as (message: unknown) => void);
}

/** Releases a channel made by `channel`, so its handler (and what it holds) can go. Best effort:
 * a shell without the operation, or no shell any more, leaves nothing to do. */
export function closeChannel(id: number): void {
  try {
    ipc()?.closeChannel?.(id);
  } catch {
    // Nothing to release.
  }
}
