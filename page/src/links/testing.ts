// What the link tests share: a scripted desktop bridge, and a way to watch what a link reports.
import { vi } from "vitest";
import type { Ipc } from "../bridge";
import type { Link } from "./link";

// A bridge whose every command answer and subscription is under the test's control.
export class FakeBridge implements Ipc {
  readonly log: string[] = [];
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  /** The channels handed out and not released yet. */
  readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;
  readonly unlistened: string[] = [];
  /** What each command answers; a function may return a promise or throw a plain string. */
  answer: Record<string, (args: Record<string, unknown>) => unknown> = {};
  /** Subscriptions resolve only when the test says so, when set. */
  holdListens = false;
  private readonly held: Array<() => void> = [];

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.log.push(`${command} ${JSON.stringify(args)}`);
    const run = this.answer[command];
    try {
      return Promise.resolve(run ? run(args) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.log.push(`listen ${event}`);
    return new Promise((resolve) => {
      const subscribe = (): void => {
        const set = this.handlers.get(event) ?? new Set();
        set.add(handler);
        this.handlers.set(event, set);
        resolve(() => {
          this.unlistened.push(event);
          set.delete(handler);
        });
      };
      if (this.holdListens) this.held.push(subscribe);
      else subscribe();
    });
  }

  releaseListens(): void {
    for (const subscribe of this.held.splice(0)) subscribe();
  }

  channel(handler: (message: unknown) => void): number {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return id;
  }

  /** Optional, as in an older shell: a test may remove it. */
  closeChannel?: (id: number) => void = (id) => {
    this.channels.delete(id);
  };

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  subscribers(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  commands(name: string): string[] {
    return this.log.filter((entry) => entry.startsWith(name + " "));
  }
}

const global = globalThis as unknown as { __VELMORA_IPC__?: Ipc };

/** Puts a fresh FakeBridge in the shell's place; call before each test. */
export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  global.__VELMORA_IPC__ = bridge;
  return bridge;
}

/** Undoes what a test may have changed globally: the bridge, fake timers, stubbed globals. */
export function restoreGlobals(): void {
  delete global.__VELMORA_IPC__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
}

export const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

export function watch(link: Link): { lines: string[]; closes: string[] } {
  const seen = { lines: [] as string[], closes: [] as string[] };
  link.onLine = (line) => seen.lines.push(line);
  link.onClose = (reason) => seen.closes.push(reason);
  return seen;
}
