// Entry point of the control page: the language, the texts, the log's, the panel's and the
// firmware dialog's controls, then the connection (a fixed host connects by itself, otherwise the
// connect dialog asks). Each new session is handed to the parts that show it, here and only
// here; nothing else runs start-up code.
import { createConnection } from "./connection";
import { attachFirmwareDialog, firmwareLossNote, initFirmwareDialog } from "./firmware";
import { initLanguage, onLanguageChange, setupLanguageSelects } from "./language";
import { attachLog, initLog, renderLogControls } from "./log";
import { initLogExport } from "./log-export";
import { createPanel } from "./panel";
import { createPresets } from "./presets";
import { initShellWarnings } from "./shell-warnings";
import { applyTexts } from "./texts";

initLanguage();
applyTexts();
initLog();
initShellWarnings();
initLogExport();
const panel = createPanel();
setupLanguageSelects(() => panel.showsStatus);
const presets = createPresets();
initFirmwareDialog(presets.keeper);
const connection = createConnection();
connection.manager.onSession((session) => {
  panel.attach(session);
  attachFirmwareDialog(session);
  presets.attach(session);
  attachLog(session);
});
// An update cut short by the lost link is what the connect dialog says, not a plain loss.
connection.manager.onLoss(firmwareLossNote);
// Each part on its own: one that fails to redraw does not keep the others in the old language.
onLanguageChange(() => connection.languageChanged());
onLanguageChange(renderLogControls);
onLanguageChange(() => panel.retranslate());
onLanguageChange(() => presets.retranslate());
connection.start();
