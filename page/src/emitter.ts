// A small typed emitter: each event name carries one kind of data, so a listener gets what
// changed instead of reading it back out of a shared object.

export type Listener<T> = (data: T) => void;

export class Emitter<Events extends object> {
  // Each list is replaced, never changed in place: an emit in progress keeps walking the list it
  // started with, and emitting (many times a second) copies nothing.
  private readonly listeners = new Map<keyof Events, readonly Listener<never>[]>();

  /** Adds a listener; returns the function that removes it again. */
  on<K extends keyof Events>(event: K, listener: Listener<Events[K]>): () => void {
    const added = listener as Listener<never>;
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), added]);
    return () => {
      const list = this.listeners.get(event) ?? [];
      const at = list.indexOf(added);
      if (at >= 0) this.listeners.set(event, [...list.slice(0, at), ...list.slice(at + 1)]);
    };
  }

  /** Calls every listener of `event` in order of registration. One that throws does not keep the
   * others from running; the first failure is rethrown once all have run. */
  emit<K extends keyof Events>(event: K, data: Events[K]): void {
    const list = this.listeners.get(event) as readonly Listener<Events[K]>[] | undefined;
    if (!list) return;
    let failure: { error: unknown } | null = null;
    for (const listener of list) {
      try {
        listener(data);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (failure) throw failure.error;
  }
}
