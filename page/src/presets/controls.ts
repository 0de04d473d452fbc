// The presets group at work: Save, Apply, Delete, Export and Import on the list kept in the
// store, through whichever session is attached. Each action says how it went on the group's
// message line; what the log should keep (skipped keys, refused requests, import refusals)
// goes there too.
import { ask } from "../confirm";
import { byId } from "../dom";
import { saveAndLog } from "../download";
import { errorText } from "../errors";
import { appendLog } from "../log";
import { fill, translate } from "../texts";
import { visibleText } from "../visible-text";
import { applyPreset, type PresetSession } from "./apply";
import { checkPresetText } from "./check";
import { mergePresets, planMerge } from "./merge";
import { currentValues, keptFw } from "./plan";
import { MAX_FILE_BYTES, MAX_PRESETS, type Preset, presetFileText } from "./preset";
import { type PresetStore, UnstorablePreset } from "./store";
import type { MessageClass, PresetView } from "./view";
import { fileWhy, lockedText, presetWhy, quoted, storeFailure, whichPreset } from "./words";

/** The name of an exported file. */
export const EXPORT_NAME = "velmora-presets.json";
/** Names listed in one question before "…". */
const NAMES_SHOWN = 5;

export class PresetControls {
  private session: PresetSession | null = null;
  /** An action waits for the device, the user or a file: another one waits its turn. */
  private busy = false;

  constructor(
    private readonly store: PresetStore,
    private readonly view: PresetView,
    private readonly now: () => Date = () => new Date(),
  ) {
    store.onChange((list) => view.render(list));
    view.render(store.list);
    view.list?.addEventListener("change", () => {
      const name = view.selected();
      if (name !== null) view.setName(name);
    });
    const on = (id: string, action: () => Promise<void>): void => {
      byId(id)?.addEventListener("click", () => void this.run(action));
    };
    on("p_save", () => this.save());
    on("p_apply", () => this.apply());
    on("p_delete", () => this.remove());
    // Not one at a time: the shell may take its time to say where the file went, and the list
    // stays usable meanwhile.
    byId("p_export")?.addEventListener("click", () => {
      this.export().catch((e: unknown) => this.say(errorText(e), "err"));
    });
    byId("p_importBtn")?.addEventListener("click", () => {
      const input = view.file;
      if (!input || this.busy) return;
      // Emptied first, so that choosing the same file again still reports a change.
      input.value = "";
      input.click();
    });
    view.file?.addEventListener("change", () => {
      const file = view.file?.files?.[0];
      if (file) void this.run(() => this.import(file));
    });
  }

  /** Works through `session` from now on; null: no device. */
  attach(session: PresetSession | null): void {
    this.session = session;
  }

  /** Redraws what the group writes itself (the empty list's line) in the current language. */
  retranslate(): void {
    this.view.render(this.store.list);
  }

  /** Writes the group's message line. */
  say(text: string, cls: MessageClass = ""): void {
    this.view.message(text, cls);
  }

  /** Runs one action at a time; what it throws is said, never lost. */
  private async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await action();
    } catch (e) {
      this.say(errorText(e), "err");
    } finally {
      this.busy = false;
    }
  }

  /** The selected preset, or null after saying that one must be chosen. */
  private chosen(): Preset | null {
    const name = this.view.selected();
    const preset = name === null ? undefined : this.store.find(name);
    if (preset === undefined) {
      this.say(translate("presetNeedChoice"), "err");
      return null;
    }
    return preset;
  }

  private async save(): Promise<void> {
    const name = this.view.typedName();
    if (name === "") {
      this.say(translate("presetNeedName"), "err");
      return;
    }
    const info = this.session?.info ?? null;
    const status = this.session?.status ?? null;
    if (info === null || status === null) {
      this.say(translate("presetNeedDevice"), "err");
      return;
    }
    const values = currentValues(info.params, status);
    if (Object.keys(values).length === 0) {
      this.say(translate("presetNoValues"), "err");
      return;
    }
    const preset: Preset = { name, savedAt: this.now().toISOString(), fw: keptFw(info.fw), values };
    if (this.store.find(name) !== undefined) {
      const replace = await ask({
        text: fill(translate("presetReplaceAsk"), { name: quoted(name) }),
        yes: translate("presetReplace"),
        no: translate("presetCancel"),
      });
      if (!replace) {
        this.say(fill(translate("presetKeptAsWas"), { name: quoted(name) }));
        return;
      }
    }
    try {
      this.store.put(preset);
    } catch (e) {
      // A full list takes nothing; a storage that refused still holds it in the page.
      if (e instanceof RangeError) {
        this.say(fill(translate("presetFull"), { n: MAX_PRESETS }), "err");
        return;
      }
      // A preset no file could hold is not kept at all.
      if (e instanceof UnstorablePreset) {
        this.say(storeFailure(e), "err");
        return;
      }
      this.view.render(this.store.list, name);
      this.say(fill(translate("presetNotStored"), { name: quoted(name), e: storeFailure(e) }), "err");
      return;
    }
    this.view.render(this.store.list, name);
    this.say(fill(translate("presetSaved"), { name: quoted(name), n: Object.keys(values).length }), "ok");
  }

  private async apply(): Promise<void> {
    const preset = this.chosen();
    if (preset === null) return;
    const session = this.session;
    if (session === null) {
      this.say(translate("presetNeedDevice"), "err");
      return;
    }
    const outcome = await applyPreset(session, preset);
    const name = quoted(preset.name);
    switch (outcome.kind) {
      case "noDevice":
        this.say(translate("presetNeedDevice"), "err");
        return;
      case "locked": {
        const text = lockedText(preset.name, outcome.params);
        this.say(text, "err");
        appendLog(text, "err");
        return;
      }
      case "done": {
        const text = fill(translate("presetApplied"), {
          name,
          sent: outcome.sent,
          refused: outcome.refused.length,
          same: outcome.same,
        });
        const clean = outcome.refused.length === 0 && outcome.undescribed.length === 0;
        this.say(text, clean ? "ok" : "err");
        appendLog(text, clean ? "" : "err");
      }
    }
  }

  private async remove(): Promise<void> {
    const preset = this.chosen();
    if (preset === null) return;
    const name = quoted(preset.name);
    const yes = await ask({
      text: fill(translate("presetDeleteAsk"), { name }),
      yes: translate("presetDelete"),
      no: translate("presetCancel"),
    });
    if (!yes) return;
    try {
      this.store.remove(preset.name);
    } catch (e) {
      this.say(fill(translate("presetNotStored"), { name, e: storeFailure(e) }), "err");
      return;
    }
    this.say(fill(translate("presetDeleted"), { name }), "ok");
  }

  private async export(): Promise<void> {
    let presets: readonly Preset[];
    if (this.view.exportsAll()) {
      presets = this.store.list;
      if (presets.length === 0) {
        this.say(translate("presetNoneToExport"), "err");
        return;
      }
    } else {
      const preset = this.chosen();
      if (preset === null) return;
      presets = [preset];
    }
    const blob = new Blob([presetFileText(presets)], { type: "application/json" });
    const outcome = await saveAndLog(EXPORT_NAME, blob);
    if (outcome.ok) {
      // The name written, which the shell makes unique beside earlier exports.
      this.say(fill(translate("presetExported"), { n: presets.length, file: outcome.name }), "ok");
    } else {
      // The log has the shell's reason.
      this.say(translate("presetExportFailed"), "err");
    }
  }

  private async import(file: File): Promise<void> {
    // The file's name, like the presets' names, goes into the log: its control characters escaped.
    const fileName = visibleText(file.name);
    const refuseFile = (why: string): void => {
      const text = fill(translate("presetImportRefused"), { file: fileName, why });
      this.say(text, "err");
      appendLog(text, "err");
    };
    // The size is known before reading: a big file chosen by mistake is never read.
    if (file.size > MAX_FILE_BYTES) {
      refuseFile(fileWhy("tooBig"));
      return;
    }
    let text: string;
    try {
      text = await file.text();
    } catch (e) {
      refuseFile(fill(translate("presetWhyRead"), { e: errorText(e) }));
      return;
    }
    const checked = checkPresetText(text, file.size);
    if (!checked.ok) {
      refuseFile(fileWhy(checked.problem, checked.detail));
      return;
    }
    for (const r of checked.refused) {
      const line = fill(translate("presetImportRefusedOne"), {
        file: fileName,
        which: whichPreset(r),
        why: presetWhy(r),
      });
      appendLog(line, "err");
    }
    const plan = planMerge(this.store.list, checked.presets);
    let replace = plan.replace;
    if (replace.length > 0) {
      const names = replace.slice(0, NAMES_SHOWN).map((p) => quoted(p.name));
      if (replace.length > NAMES_SHOWN) names.push("…");
      const yes = await ask({
        text: fill(translate("presetImportAsk"), { names: names.join(", "), n: replace.length }),
        yes: translate("presetReplace"),
        no: translate("presetKeepMine"),
      });
      if (!yes) replace = [];
    }
    for (const p of plan.noRoom) {
      appendLog(
        fill(translate("presetImportRefusedOne"), {
          file: fileName,
          which: quoted(p.name),
          why: fill(translate("presetWhyNoRoom"), { n: MAX_PRESETS }),
        }),
        "err",
      );
    }
    const kept = plan.replace.length - replace.length;
    const refused = checked.refused.length + plan.noRoom.length;
    let storeError = "";
    if (plan.add.length + replace.length > 0) {
      try {
        // What the summary counts must be there after a restart, or the summary says why not.
        const kept = await this.store.replaceAll(mergePresets(this.store.list, [...replace, ...plan.add]), true);
        if (!kept) storeError = translate("presetsDiskFull");
      } catch (e) {
        storeError = fill(translate("presetNotStoredAll"), { e: storeFailure(e) });
      }
    }
    const summary = fill(translate("presetImported"), {
      file: fileName,
      added: plan.add.length,
      replaced: replace.length,
      kept,
      refused,
    });
    const clean = refused === 0 && storeError === "";
    const shown = storeError === "" ? summary : `${summary} ${storeError}`;
    this.say(shown, clean ? "ok" : "err");
    appendLog(shown, clean ? "" : "err");
  }
}
