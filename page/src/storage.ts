// Remembered choices in the page's local storage. Storage may be missing or refuse access
// (private modes, file pages): then nothing is remembered, nothing is said, and every choice
// still holds for this page.

/** Remembered choices; reading a missing one, or any storage failure, gives "". */
export interface Settings {
  read(key: string): string;
  write(key: string, value: string): void;
}

export const pageSettings: Settings = {
  read(key) {
    try {
      return window.localStorage.getItem(key) ?? "";
    } catch {
      return "";
    }
  },
  write(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // Not remembered.
    }
  },
};
