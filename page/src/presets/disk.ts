// Whether the disk that keeps the window's local storage can hold the presets just written. The
// engine writes local storage to disk later, from another process, and a full disk loses that
// write without a word to the page; the shell measures the disk instead. A write that failed for
// lack of room leaves less free than it needed, and the engine keeps text as UTF-16, two bytes a
// character. (Just after a write that fitted with little to spare, the disk reads as full too:
// then the next write would fail, and "the disk is full" is true.)
import { invoke } from "../bridge";

/** Whether `free` bytes on the disk show that it can hold `text`. */
export const diskHolds = (text: string, free: number): boolean => free >= 2 * text.length;

/** The desktop window's check: the shell measures the disk under local storage. A run that keeps
 * nothing on disk (started without room to open it) holds nothing. */
export async function desktopDiskHolds(text: string): Promise<boolean> {
  const { free, kept } = await invoke("storage_measure");
  return kept !== false && diskHolds(text, free);
}
