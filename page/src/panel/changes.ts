// Which status fields a status event carried: null for a whole "#S" record, which touches every
// part of the panel.

export type Changed = ReadonlySet<string> | null;

/** True when the change may alter something that reads any of `keys`. */
export const touches = (changed: Changed, keys: readonly string[]): boolean =>
  changed === null || keys.some((key) => changed.has(key));
