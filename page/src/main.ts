// Entry point of the control page: the language, the texts, the log's, the panel's and the
// firmware dialog's controls, then the connection (a fixed host connects by itself, otherwise the
// connect dialog asks). Each new session is handed to the parts that show it, here and only
// here; nothing else runs start-up code.
import { connection, createConnection } from "./connection";
import { attachFirmwareDialog, initFirmwareDialog } from "./firmware";
import { initLanguage, onLanguageChange, setupLanguageSelects } from "./language";
import { attachLog, initLog, renderLogControls } from "./log";
import { buildKnobs, initPanel, renderSpectrum, renderStatus } from "./panel";
import type { DeviceSession } from "./session";
import { applyTexts } from "./texts";

/** The panel as a part that is handed sessions, over its functions that read the session
 * from `connection.current`. */
const panel = {
  detach: [] as Array<() => void>,
  attach(session: DeviceSession | null): void {
    for (const off of this.detach) off();
    connection.current = session;
    this.detach = session
      ? [
          session.on("info", (info) => buildKnobs(info.params)),
          session.on("status", () => renderStatus()),
          session.on("spectrum", () => renderSpectrum()),
          session.on("profile", () => renderSpectrum()),
        ]
      : [];
  },
  retranslate(): void {
    // Knob labels and notes are written when the knobs are built, so a known device rebuilds them.
    const info = connection.current?.info;
    if (info) buildKnobs(info.params);
    else renderStatus();
  },
};

initLanguage();
setupLanguageSelects();
applyTexts();
initLog();
initPanel();
initFirmwareDialog();
const link = createConnection();
link.manager.onSession((session) => {
  panel.attach(session);
  attachFirmwareDialog(session);
  attachLog(session);
});
onLanguageChange(() => {
  link.languageChanged();
  renderLogControls();
  panel.retranslate();
});
link.start();
