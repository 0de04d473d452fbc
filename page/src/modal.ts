// Modal dialogs as keyboard and assistive-technology users expect them: opening moves focus into
// the dialog, Tab and Shift+Tab go round inside it, everything else on the page is inert while
// it shows, Escape acts as its Close button where it has one, and closing gives focus back to the
// control that opened it. The owner shows and hides the overlay; it tells this module when.

/** What the module needs of one dialog. */
export interface ModalParts {
  /** The overlay that holds the dialog; the rest of the page is made inert while it shows. */
  readonly overlay: HTMLElement;
  /** The element with role "dialog"; focus stays inside it. */
  readonly dialog: HTMLElement;
  /** Candidates for the first focus, best first; the first usable one wins, else the first
   * control of the dialog, else the dialog itself. */
  readonly firstFocus?: () => ReadonlyArray<HTMLElement | null>;
  /** Where focus goes back to when the control that opened the dialog cannot take it. */
  readonly returnTo?: () => HTMLElement | null;
  /** Escape was pressed while this dialog is on top: close it if its Close button would. */
  readonly escape?: () => void;
}

export interface Modal {
  /** The overlay has just been shown. Again while shown: nothing. */
  opened(): void;
  /** The overlay has just been hidden. Again while hidden: nothing. */
  closed(): void;
}

interface Entry {
  readonly parts: ModalParts;
  /** Where focus was when the dialog opened. */
  readonly opener: HTMLElement | null;
  readonly observer: MutationObserver | null;
}

const TABBABLE =
  'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** Open dialogs, the topmost last. */
const stack: Entry[] = [];
/** Elements this module made inert, so that only those are given back. */
const madeInert = new Set<Element>();
let listening = false;

/** Whether `el` can take focus now: in the page, shown, enabled and not inert. */
function usable(el: HTMLElement | null): el is HTMLElement {
  if (el === null || !el.isConnected) return false;
  if (el.closest("[hidden], [inert]") !== null) return false;
  if ((el as HTMLButtonElement).disabled === true) return false;
  return typeof el.checkVisibility !== "function" || el.checkVisibility();
}

function tabbables(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(TABBABLE)].filter(usable);
}

function focusFirst(entry: Entry): void {
  const { dialog, firstFocus } = entry.parts;
  const target = (firstFocus?.() ?? []).find(usable) ?? tabbables(dialog)[0] ?? dialog;
  // The dialog itself takes focus only when none of its controls can (say, while it waits).
  if (target === dialog && !dialog.hasAttribute("tabindex")) dialog.tabIndex = -1;
  target.focus();
}

function activeElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Drops dialogs whose markup has left the page (tests rebuild it). */
function prune(): void {
  for (let i = stack.length - 1; i >= 0; i--) {
    const entry = stack[i];
    if (entry && !entry.parts.overlay.isConnected) {
      entry.observer?.disconnect();
      stack.splice(i, 1);
    }
  }
}

/** Everything outside the topmost dialog's overlay is inert; with no dialog, nothing we set. */
function applyInert(): void {
  const top = stack.at(-1);
  const wanted = new Set<Element>();
  if (top) {
    // Each ancestor's other children, up to the body: the overlay's own path stays live.
    for (let node: Element = top.parts.overlay; node.parentElement; node = node.parentElement) {
      for (const sibling of node.parentElement.children) if (sibling !== node) wanted.add(sibling);
      if (node.parentElement === document.body) break;
    }
  }
  for (const el of [...madeInert]) {
    if (!wanted.has(el)) {
      el.removeAttribute("inert");
      madeInert.delete(el);
    }
  }
  for (const el of wanted) {
    if (el.hasAttribute("inert")) continue;
    el.setAttribute("inert", "");
    madeInert.add(el);
  }
}

function onKeydown(e: KeyboardEvent): void {
  prune();
  const top = stack.at(-1);
  if (!top || e.defaultPrevented) return;
  if (e.key === "Escape") {
    if (top.parts.escape && !e.isComposing) {
      e.preventDefault();
      top.parts.escape();
    }
    return;
  }
  if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
  const list = tabbables(top.parts.dialog);
  const first = list[0];
  const last = list.at(-1);
  if (!first || !last) {
    // Nothing to go to: focus stays on the dialog rather than leaving the page.
    e.preventDefault();
    focusFirst(top);
    return;
  }
  const active = activeElement();
  const at = active === null ? -1 : list.indexOf(active);
  // Only the edges (and a focus outside the list) need help; inside, the browser's order holds.
  if (e.shiftKey && (at === -1 || active === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === -1 || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

/** A dialog whose focused control was hidden or disabled gets focus back inside it. */
function keepFocusInside(entry: Entry): void {
  if (stack.at(-1) !== entry) return;
  const active = activeElement();
  const { dialog } = entry.parts;
  if (active !== null && active !== dialog && dialog.contains(active) && usable(active)) return;
  // Resting on the dialog itself is fine while it has no control to offer.
  if (active === dialog && tabbables(dialog).length === 0) return;
  focusFirst(entry);
}

/** Makes the dialog in `parts` modal whenever its owner says it shows. */
export function createModal(parts: ModalParts): Modal {
  if (!listening) {
    listening = true;
    document.addEventListener("keydown", onKeydown);
  }
  const find = (): number => stack.findIndex((e) => e.parts.overlay === parts.overlay);
  return {
    opened() {
      prune();
      if (find() >= 0) return;
      const observer =
        typeof MutationObserver === "function"
          ? new MutationObserver(() => keepFocusInside(entry))
          : null;
      const entry: Entry = { parts, opener: activeElement(), observer };
      stack.push(entry);
      applyInert();
      observer?.observe(parts.overlay, {
        subtree: true,
        attributes: true,
        attributeFilter: ["hidden", "disabled"],
      });
      focusFirst(entry);
    },
    closed() {
      prune();
      const at = find();
      if (at < 0) return;
      const [entry] = stack.splice(at, 1);
      entry?.observer?.disconnect();
      applyInert();
      if (!entry || at !== stack.length) return;
      const below = stack.at(-1);
      const back = [entry.opener, parts.returnTo?.() ?? null].find(usable);
      if (back) back.focus();
      else if (below) focusFirst(below);
      // Nothing to go back to: the page itself has focus, not a control that is gone.
      else if (parts.overlay.contains(document.activeElement)) activeElement()?.blur();
    },
  };
}
