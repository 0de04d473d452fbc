// Entry point of the control page: the language, the texts, the panel's and the firmware
// dialog's controls, then the connection (a fixed host connects by itself, otherwise the connect
// dialog asks). Nothing else runs start-up code.
import { connection } from "./connection";
import { initFirmwareDialog } from "./firmware";
import { initLanguage, setupLanguageSelects } from "./language";
import { initLog } from "./log";
import { initPanel } from "./panel";
import { applyTexts } from "./texts";

initLanguage();
setupLanguageSelects();
applyTexts();
initLog();
initPanel();
initFirmwareDialog();
connection.start();
