// The presets: made once at start-up (the stored list read, the group wired), then each session
// attached. The keeper is what the firmware dialog uses to keep the settings across an update.
import { isDesktop } from "../bridge";
import { appendLog } from "../log";
import { translate } from "../texts";
import { PresetControls } from "./controls";
import { desktopDiskHolds } from "./disk";
import { UpdateKeeper } from "./keeper";
import { PresetStore } from "./store";
import { PresetView } from "./view";
import { noticeText } from "./words";
import type { PresetSession } from "./apply";

export { type Preset, MAX_PRESETS } from "./preset";
export { STORE_KEY, ASIDE_KEY, PresetStore } from "./store";
export { UpdateKeeper } from "./keeper";

export interface Presets {
  attach(session: PresetSession | null): void;
  retranslate(): void;
  readonly keeper: UpdateKeeper;
}

/** Reads the stored presets (saying once what could not be read) and wires the group. */
export function createPresets(): Presets {
  const store = new PresetStore(() => window.localStorage, isDesktop() ? desktopDiskHolds : null);
  const notice = store.load();
  const controls = new PresetControls(store, new PresetView());
  store.onUnsaved(() => {
    const text = translate("presetsDiskFull");
    appendLog(text, "err");
    controls.say(text, "err");
  });
  if (isDesktop()) void store.checkRoom();
  if (notice !== null) {
    const text = noticeText(notice);
    appendLog(text, "err");
    controls.say(text, "err");
  }
  const keeper = new UpdateKeeper(store);
  return {
    attach: (session) => controls.attach(session),
    retranslate: () => controls.retranslate(),
    keeper,
  };
}
