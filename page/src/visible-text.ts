// Device text that leaves the page as plain text (a saved log, the clipboard, a preset's name)
// may be shown by a terminal: `cat` of a file holding ESC sequences, BEL or bidi overrides would
// let a device move the cursor, retitle the window or reorder what the reader sees. Such
// characters are written as visible escapes instead; every other character stays as it arrived.

// C0 controls but the tab, DEL, C1 controls, the bidi embeddings, overrides, isolates and marks,
// and the two Unicode line breaks that some terminals honour.
const INVISIBLE = /[\u0000-\u0008\u000a-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g;

function escape(char: string): string {
  const code = char.charCodeAt(0);
  return code < 0x100
    ? `\\x${code.toString(16).padStart(2, "0")}`
    : `\\u${code.toString(16).padStart(4, "0")}`;
}

/** `text` with every control, bidi and line-break character written as `\xNN` or `\uNNNN`. */
export function visibleText(text: string): string {
  return text.replace(INVISIBLE, escape);
}
