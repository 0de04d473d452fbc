// Cutting the serial byte stream into protocol lines, for the browser's USB link (on the desktop
// the native side does this before the page sees a line).

/**
 * The longest unfinished line kept, in characters. The device's longest lines are its "#I"
 * description (about 650 characters) and its "#P" spectrum frames (515: two halves of 128 bins,
 * two hex digits each), so a real line never comes near it; what does is a stream without line
 * feeds (a device still in its boot loader, noise at the wrong speed), which must not grow the
 * page's memory for ever. The native serial side has its own bound, in bytes, for the same reason.
 */
export const MAX_PENDING_LINE = 4096;

/**
 * Cuts a byte stream into lines: streaming UTF-8 decoding (a character split between chunks comes
 * out whole), "\n" ends a line, one "\r" before it is dropped, empty lines are skipped, and an
 * unfinished line longer than MAX_PENDING_LINE characters is thrown away.
 */
export class LineSplitter {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";

  push(chunk: Uint8Array): string[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    const lines: string[] = [];
    let start = 0;
    for (let end = this.buffer.indexOf("\n"); end >= 0; end = this.buffer.indexOf("\n", start)) {
      let line = this.buffer.slice(start, end);
      if (line.endsWith("\r")) line = line.slice(0, -1);
      if (line !== "") lines.push(line);
      start = end + 1;
    }
    this.buffer = this.buffer.slice(start);
    if (this.buffer.length > MAX_PENDING_LINE) this.buffer = "";
    return lines;
  }
}
