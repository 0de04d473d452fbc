// A small typed emitter: each event name carries one kind of data, so a listener gets what
// changed instead of reading it back out of a shared object.

export type Listener<T> = (data: T) => void;

export class Emitter<Events extends object> {
  private readonly listeners = new Map<keyof Events, Listener<never>[]>();

  /** Adds a listener; returns the function that removes it again. */
  on<K extends keyof Events>(event: K, listener: Listener<Events[K]>): () => void {
    let list = this.listeners.get(event);
    if (!list) {
      list = [];
      this.listeners.set(event, list);
    }
    list.push(listener as Listener<never>);
    return () => {
      const at = list.indexOf(listener as Listener<never>);
      if (at >= 0) list.splice(at, 1);
    };
  }

  /** Calls every listener of `event` in order of registration. One that throws does not keep the
   * others from running; the first failure is rethrown once all have run. */
  emit<K extends keyof Events>(event: K, data: Events[K]): void {
    const list = this.listeners.get(event);
    if (!list || list.length === 0) return;
    let failure: { error: unknown } | null = null;
    // A copy: a listener may add or remove listeners while this runs.
    for (const listener of [...list] as Listener<Events[K]>[]) {
      try {
        listener(data);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (failure) throw failure.error;
  }
}
