// The text of a failure, however it was raised: an Error's message, or the value itself.

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
