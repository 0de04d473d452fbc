// An in-page question with two answers (the page's own dialog rather than window.confirm, so that
// it looks like the page, speaks its language and is modal the same way as the other dialogs).
// One question at a time: a second waits until the first is answered. Escape answers no.
import { byId } from "./dom";
import { createModal, type Modal } from "./modal";

export interface Question {
  /** The question itself. */
  readonly text: string;
  /** The button that answers yes, e.g. "Replace". */
  readonly yes: string;
  /** The button that answers no, e.g. "Cancel". */
  readonly no: string;
}

let modal: Modal | null = null;
let queue: Promise<unknown> = Promise.resolve();
let answer: ((yes: boolean) => void) | null = null;
let wired = false;

function settle(yes: boolean): void {
  const done = answer;
  if (done === null) return;
  answer = null;
  const overlay = byId("ask");
  if (overlay) overlay.hidden = true;
  modal?.closed();
  done(yes);
}

function wire(overlay: HTMLElement): Modal | null {
  const card = overlay.querySelector<HTMLElement>('[role="alertdialog"]');
  if (!card) return null;
  if (!wired) {
    wired = true;
    byId("ask_yes")?.addEventListener("click", () => settle(true));
    byId("ask_no")?.addEventListener("click", () => settle(false));
  }
  // The safe answer has focus first: Enter on a question just raised changes nothing.
  return createModal({
    overlay,
    dialog: card,
    firstFocus: () => [byId("ask_no")],
    escape: () => settle(false),
  });
}

function show(question: Question): Promise<boolean> {
  const overlay = byId("ask");
  const text = byId("ask_text");
  const yes = byId("ask_yes");
  const no = byId("ask_no");
  if (!overlay || !text || !yes || !no) return Promise.resolve(false);
  modal ??= wire(overlay);
  text.textContent = question.text;
  yes.textContent = question.yes;
  no.textContent = question.no;
  return new Promise<boolean>((resolve) => {
    answer = resolve;
    overlay.hidden = false;
    modal?.opened();
  });
}

/** Asks `question` in the page; resolves true for yes, false for no, Escape or a page without
 * the dialog. */
export function ask(question: Question): Promise<boolean> {
  const next = queue.then(() => show(question));
  queue = next.catch(() => false);
  return next;
}
