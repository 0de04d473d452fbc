// What the presets group shows: the list (a list box of names, or a line saying it is empty),
// the name field and the message line. It only writes elements; the controls decide.
import { byId } from "../dom";
import { translate } from "../texts";
import { visibleText } from "../visible-text";
import type { Preset } from "./preset";

/** The value of the list's placeholder option while there are no presets. */
const EMPTY = "";

export type MessageClass = "" | "ok" | "err";

export class PresetView {
  readonly list = byId<HTMLSelectElement>("p_list");
  readonly name = byId<HTMLInputElement>("p_name");
  readonly scope = byId<HTMLSelectElement>("p_scope");
  readonly file = byId<HTMLInputElement>("p_import");
  private readonly msg = byId("p_msg");

  /** Shows `presets`, keeping the selection on `select` (else on what was selected) when there. */
  render(presets: readonly Preset[], select: string | null = this.selected()): void {
    if (this.name) this.name.placeholder = translate("presetName");
    const list = this.list;
    if (!list) return;
    if (presets.length === 0) {
      const none = new Option(translate("presetNone"), EMPTY);
      none.disabled = true;
      list.replaceChildren(none);
      list.selectedIndex = -1;
      return;
    }
    list.replaceChildren(
      ...presets.map((p) => {
        // Shown with its control and bidi characters escaped; the value stays the exact name.
        const shown = visibleText(p.name);
        const option = new Option(shown, p.name);
        option.title = shown;
        return option;
      }),
    );
    list.value = select !== null && presets.some((p) => p.name === select) ? select : "";
  }

  /** The selected preset's name, or null. */
  selected(): string | null {
    const value = this.list?.value ?? EMPTY;
    return value === EMPTY ? null : value;
  }

  /** The name typed into the field, trimmed. */
  typedName(): string {
    return this.name?.value.trim() ?? "";
  }

  setName(name: string): void {
    if (this.name) this.name.value = name;
  }

  /** Whether Export is to write every preset rather than the selected one. */
  exportsAll(): boolean {
    return this.scope?.value === "all";
  }

  /** The group's message line: the latest outcome, announced once. */
  message(text: string, cls: MessageClass = ""): void {
    const msg = this.msg;
    if (!msg) return;
    msg.textContent = text;
    msg.className = cls === "" ? "pmsg" : `pmsg ${cls}`;
  }
}
