// @vitest-environment happy-dom
// Modal dialogs for the keyboard: focus moves in, Tab goes round inside, the page behind is
// inert, Escape reaches the owner, and focus goes back where it came from.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createModal, type ModalParts } from "./modal";

const el = (id: string): HTMLElement => {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no #${id}`);
  return found;
};
const focused = (): string => (document.activeElement as HTMLElement | null)?.id ?? "";
const inert = (): string[] =>
  [...document.querySelectorAll("[inert]")].map((e) => e.id).sort();

/** A key pressed on the focused element; returns whether the page took it. */
function press(key: string, shiftKey = false): boolean {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

function dialog(n: string, extra: Partial<ModalParts> = {}) {
  const overlay = el(`ov${n}`);
  const card = overlay.querySelector<HTMLElement>('[role="dialog"]');
  if (!card) throw new Error("no card");
  const modal = createModal({ overlay, dialog: card, ...extra });
  return {
    open: () => {
      overlay.hidden = false;
      modal.opened();
    },
    close: () => {
      overlay.hidden = true;
      modal.closed();
    },
  };
}

beforeEach(() => {
  document.body.innerHTML = `
    <div id="app"><button id="opener">Open</button><button id="knob">Knob</button>
      <button id="other">Other</button></div>
    <div id="ov1" hidden><div role="dialog" id="card1">
      <h2>One</h2><button id="a1" hidden>Hidden</button><select id="s1"></select>
      <button id="b1">Middle</button><button id="c1">Close</button></div></div>
    <div id="ov2" hidden><div role="dialog" id="card2"><button id="a2">Only</button></div></div>
    <p id="tail">after</p>`;
});

describe("opening and closing", () => {
  it("moves focus to the first usable control, makes the rest inert, and gives both back", () => {
    const one = dialog("1");
    el("opener").focus();
    one.open();
    expect(focused()).toBe("s1");
    expect(inert()).toEqual(["app", "ov2", "tail"]);
    one.close();
    expect(inert()).toEqual([]);
    expect(focused()).toBe("opener");
  });

  it.each([
    { candidates: ["a1", "c1"], expected: "c1", why: "a hidden candidate is passed over" },
    { candidates: ["missing", "b1"], expected: "b1", why: "a missing one too" },
    { candidates: [], expected: "s1", why: "none: the first control" },
  ])("first focus: $why", ({ candidates, expected }) => {
    const one = dialog("1", {
      firstFocus: () => candidates.map((id) => document.getElementById(id)),
    });
    one.open();
    expect(focused()).toBe(expected);
  });

  it("a dialog without controls takes focus itself", () => {
    el("a2").hidden = true;
    dialog("2").open();
    expect(focused()).toBe("card2");
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("card2");
  });

  it("opening again while shown keeps focus and the opener", () => {
    const one = dialog("1");
    el("opener").focus();
    one.open();
    el("c1").focus();
    one.open();
    expect(focused()).toBe("c1");
    one.close();
    expect(focused()).toBe("opener");
  });

  it.each([
    { what: "removed", gone: (e: HTMLElement) => e.remove(), returnTo: "knob", expected: "knob" },
    { what: "hidden", gone: (e: HTMLElement) => (e.hidden = true), returnTo: "knob", expected: "knob" },
    { what: "removed", gone: (e: HTMLElement) => e.remove(), returnTo: null, expected: "" },
  ])("an opener $what meanwhile: focus goes to the fallback ($expected)", ({ gone, returnTo, expected }) => {
    const one = dialog("1", {
      returnTo: () => (returnTo === null ? null : el(returnTo)),
    });
    el("opener").focus();
    one.open();
    gone(el("opener"));
    one.close();
    // "" is the page itself (the body), never a control inside the hidden dialog.
    expect(focused()).toBe(expected);
  });

  it("a second dialog over the first: each inert in turn, focus back to the first", () => {
    const one = dialog("1");
    const two = dialog("2");
    el("opener").focus();
    one.open();
    el("b1").focus();
    two.open();
    expect(focused()).toBe("a2");
    expect(inert()).toEqual(["app", "ov1", "tail"]);
    two.close();
    expect(inert()).toEqual(["app", "ov2", "tail"]);
    expect(focused()).toBe("b1");
    one.close();
    expect(focused()).toBe("opener");
    expect(inert()).toEqual([]);
  });

  it("an element already inert for its own reasons stays so", () => {
    el("tail").setAttribute("inert", "");
    const one = dialog("1");
    one.open();
    one.close();
    expect(inert()).toEqual(["tail"]);
  });
});

describe("keys while a dialog shows", () => {
  it("Tab goes round inside, both ways, and from outside it comes in", () => {
    dialog("1").open();
    el("c1").focus();
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("s1");
    expect(press("Tab", true)).toBe(true);
    expect(focused()).toBe("c1");
    // Between the edges the browser's own order is left alone.
    el("b1").focus();
    expect(press("Tab")).toBe(false);
    document.body.focus();
    (document.activeElement as HTMLElement | null)?.blur();
    expect(press("Tab")).toBe(true);
    expect(focused()).toBe("s1");
  });

  it("Escape goes to the dialog on top only, and only to one that takes it", () => {
    const escaped: string[] = [];
    const one = dialog("1", { escape: () => escaped.push("one") });
    const two = dialog("2");
    one.open();
    expect(press("Escape")).toBe(true);
    two.open();
    expect(press("Escape")).toBe(false);
    two.close();
    one.close();
    expect(press("Escape")).toBe(false);
    expect(escaped).toEqual(["one"]);
  });

  it("no keys are taken once every dialog is closed", () => {
    const one = dialog("1");
    one.open();
    one.close();
    el("other").focus();
    expect(press("Tab")).toBe(false);
    expect(focused()).toBe("other");
  });
});

describe("controls that change under focus", () => {
  it.each([
    { change: (e: HTMLElement) => (e.hidden = true), what: "hidden" },
    { change: (e: HTMLElement) => ((e as HTMLButtonElement).disabled = true), what: "disabled" },
  ])("a focused control $what: focus goes to the dialog's first control", async ({ change }) => {
    dialog("1").open();
    el("c1").focus();
    change(el("c1"));
    await vi.waitFor(() => expect(focused()).toBe("s1"));
  });

  it("a dialog resting on itself takes its first control once one appears", async () => {
    el("a2").hidden = true;
    dialog("2").open();
    expect(focused()).toBe("card2");
    el("a2").hidden = false;
    await vi.waitFor(() => expect(focused()).toBe("a2"));
  });
});
