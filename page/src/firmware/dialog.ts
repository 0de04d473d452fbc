// The firmware update dialog: the gates, choosing and checking a file, the transfer with its
// progress bar and Cancel, then Restart now (waiting for the device to come back) or Later.
// It works on the session handed to `attachFirmwareDialog`; the session's events say when a
// restarted device is back and when the link is lost. A settings keeper, when given, keeps the
// device's values before the image goes out and, once the new version is back and reports values
// that differ, the dialog offers to restore them.
import type { DeviceInfo, StatusChange } from "../device";
import { byId } from "../dom";
import { errorText } from "../errors";
import { appendLog } from "../log";
import { createModal, type Modal } from "../modal";
import type { DeviceSession } from "../session";
import { fill, translate } from "../texts";
import { firmwareErrorText, PROBLEM_KEYS } from "./errors";
import { checkFirmwareImage, MAX_IMAGE_SIZE, MIN_IMAGE_SIZE } from "./image";
import { OtaError, sendFirmware, STEP_TIMEOUT_MS } from "./transfer";
import { buttons, message, pending, progress, show, showCurrent, shown } from "./view";

export type DialogState = "pick" | "ready" | "send" | "done" | "reboot" | "end";

/** Whoever keeps the device's settings across an update. */
export interface SettingsKeeper {
  /** Just before the image goes out: keep the values the device has now. Never throws. */
  keep(session: DeviceSession): void;
  /** How many described values on the device differ from those kept (0 when none are kept). */
  differences(session: DeviceSession): number;
  /** Puts the kept values back: what to show, whether all went well, and whether the offer
   * should stay (nothing was sent). */
  restore(session: DeviceSession): Promise<{ text: string; ok: boolean; again: boolean }>;
}

/** The restore offer after an update: none, waiting for the returned device's first status,
 * offered (when values differ), being carried out, or over. */
type RestoreState = "none" | "wait" | "offer" | "busy" | "over";

/** How long the dialog waits for the device's description after the restart request. */
export const RESTART_WAIT_MS = 30000;

const dialog = {
  state: "pick" as DialogState,
  image: null as Uint8Array | null,
  fileName: "",
  newVersion: "",
  currentVersion: "?",
  cancel: false,
  restartTimer: null as ReturnType<typeof setTimeout> | null,
  /** Raised whenever the dialog opens or is closed: work started before (a file being read, a
   * request in flight) then finds it overtaken and leaves the dialog alone. */
  run: 0,
  /** A "LATER" request is waiting for its answer. */
  later: false,
  restore: "none" as RestoreState,
};

let keeper: SettingsKeeper | null = null;

/** The version a transfer cut short by a lost link left on the device, until the connection
 * asks what the loss did; null when no transfer was cut short. */
let cutShort: string | null = null;

/** The session the dialog works on, and how to stop hearing from it. */
let attached: DeviceSession | null = null;
let detach: Array<() => void> = [];

/** Works on `session` from now on (null: none). A restarted device's description completes a
 * waiting restart; a lost link closes the dialog. */
export function attachFirmwareDialog(session: DeviceSession | null): void {
  for (const off of detach) off();
  attached = session;
  detach = session
    ? [
        session.on("info", firmwareInfoArrived),
        session.on("status", firmwareStatusArrived),
        session.on("closed", closeFirmwareDialog),
      ]
    : [];
}

function stopRestartTimer(): void {
  if (dialog.restartTimer !== null) clearTimeout(dialog.restartTimer);
  dialog.restartTimer = null;
}

const versionOf = (fw: unknown): string => (fw === undefined || fw === null ? "" : String(fw));

/** The action of `o_fw`: opens the dialog at "pick", or with the reason it cannot be used. */
export function openFirmwareDialog(): void {
  const session = attached;
  if (!session || shown()) return;
  dialog.run += 1;
  cutShort = null;
  dialog.state = "pick";
  dialog.image = null;
  dialog.cancel = false;
  dialog.later = false;
  dialog.restore = "none";
  show("fw_restore", false);
  const info = session.info;
  dialog.currentVersion = info ? versionOf(info.fw) || "?" : "?";
  showCurrent(dialog.currentVersion);
  let gate = "";
  const v = dialog.currentVersion;
  if (session.link.kind !== "usb") gate = translate("fwUsbOnly");
  else if (info && info.ota !== "usb") gate = fill(translate("fwOld"), { v });
  show("fw_pick", gate === "");
  message(gate, gate === "" ? "" : "err");
  progress(null);
  pending(false);
  buttons(null, null, true);
  showOverlay(true);
}

let modal: Modal | null = null;

/** The overlay shown or hidden, with the page behind it inert and focus inside while shown. */
function showOverlay(visible: boolean): void {
  show("fw", visible);
  if (!modal) {
    const overlay = byId("fw");
    const card = overlay?.querySelector<HTMLElement>('[role="dialog"]');
    if (!overlay || !card) return;
    modal = createModal({
      overlay,
      dialog: card,
      returnTo: () => byId("o_fw"),
      // As Close would, and never while a transfer runs.
      escape: () => {
        if (dialog.state !== "send") closeButton();
      },
    });
  }
  if (visible) modal.opened();
  else modal.closed();
}

function chooseFile(): void {
  const input = byId<HTMLInputElement>("fw_file");
  if (!input) return;
  // Emptied first, so that choosing the same file again still reports a change.
  input.value = "";
  input.click();
}

const canPick = (): boolean =>
  shown() &&
  byId("fw_pick")?.hidden === false &&
  (dialog.state === "pick" || dialog.state === "ready" || dialog.state === "end");

function refuse(why: string): void {
  dialog.image = null;
  dialog.state = "pick";
  buttons(null, null, true);
  message(fill(translate("fwBad"), { why }), "err");
}

async function fileChosen(file: File): Promise<void> {
  if (!canPick()) return;
  const run = dialog.run;
  // The size is known before reading: a huge file chosen by mistake is never read into memory.
  if (file.size < MIN_IMAGE_SIZE || file.size > MAX_IMAGE_SIZE) {
    refuse(translate(PROBLEM_KEYS.size));
    return;
  }
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    if (run === dialog.run && canPick()) refuse(errorText(e));
    return;
  }
  if (run !== dialog.run || !canPick()) return;
  const check = checkFirmwareImage(bytes);
  if (!check.ok) {
    refuse(translate(PROBLEM_KEYS[check.problem ?? "size"]));
    return;
  }
  dialog.image = bytes;
  dialog.fileName = file.name;
  dialog.newVersion = check.version;
  dialog.state = "ready";
  let text = fill(translate("fwReady"), {
    name: file.name,
    kb: Math.round(bytes.length / 1024),
    v: check.version,
    cur: dialog.currentVersion,
  });
  if (check.version === dialog.currentVersion) text += ` ${translate("fwSame")}`;
  message(text);
  buttons("fwStart", null, true);
}

async function startUpdate(): Promise<void> {
  const session = attached;
  const image = dialog.image;
  if (!session || !image) return;
  const run = dialog.run;
  dialog.state = "send";
  dialog.cancel = false;
  show("fw_pick", false);
  buttons(null, "fwCancel", false);
  progress(0);
  message(fill(translate("fwWriting"), { p: 0 }));
  appendLog(`[app] Firmware update: sending ${dialog.newVersion} (${image.length} bytes)`);
  keeper?.keep(session);
  const current = (): boolean => run === dialog.run;
  let version: string;
  try {
    version = await sendFirmware(
      session,
      image,
      (done, total) => {
        if (!current()) return;
        progress(done / total);
        const p = Math.floor((100 * Math.min(done, total)) / total);
        message(fill(translate("fwWriting"), { p }));
      },
      () => dialog.cancel,
      (text) => appendLog(`[app] Firmware update: chunk sent again (${text})`, "err"),
    );
  } catch (e) {
    const m = e instanceof OtaError ? e.message : errorText(e);
    const report =
      m === "cancelled"
        ? fill(translate("fwCancelled"), { v: dialog.currentVersion })
        : fill(translate("fwFailed"), { e: firmwareErrorText(m), v: dialog.currentVersion });
    // The log line is written even when the dialog has been closed meanwhile (link lost).
    appendLog(`[app] ${report}`, "err");
    if (!current()) return;
    dialog.state = "end";
    progress(null);
    message(report, "err");
    show("fw_pick", attached !== null);
    buttons(null, null, true);
    return;
  }
  if (!current()) return;
  if (version !== "") dialog.newVersion = version;
  dialog.state = "done";
  progress(1);
  message(fill(translate("fwDone"), { v: dialog.newVersion }), "ok");
  buttons("fwReboot", "fwLater", false);
}

async function restartNow(): Promise<void> {
  const session = attached;
  if (!session) return;
  const run = dialog.run;
  dialog.state = "reboot";
  buttons(null, null, false);
  progress(null);
  message(translate("fwRestarting"));
  try {
    await session.request("OTA", "REBOOT", STEP_TIMEOUT_MS);
  } catch (e) {
    if (run !== dialog.run || dialog.state !== "reboot") return;
    dialog.state = "end";
    message(
      fill(translate("fwFailed"), { e: firmwareErrorText(errorText(e)), v: dialog.currentVersion }),
      "err",
    );
    buttons(null, null, true);
    return;
  }
  if (run !== dialog.run || dialog.state !== "reboot") return;
  session.restartSession();
  stopRestartTimer();
  dialog.restartTimer = setTimeout(() => {
    dialog.restartTimer = null;
    if (dialog.state !== "reboot") return;
    // The state stays "reboot": a device that answers later still completes the dialog.
    message(translate("fwNoBack"), "err");
    show("fw_close", true);
  }, RESTART_WAIT_MS);
}

async function later(): Promise<void> {
  const session = attached;
  if (!session || dialog.later) return;
  const run = dialog.run;
  dialog.later = true;
  // The answer may take up to the step's time-out: meanwhile the buttons say so.
  pending(true);
  let text: string;
  let cls = "";
  try {
    await session.request("OTA", "LATER", STEP_TIMEOUT_MS);
    text = fill(translate("fwLaterInfo"), { v: dialog.currentVersion });
  } catch (e) {
    text = firmwareErrorText(errorText(e));
    cls = "err";
  } finally {
    if (run === dialog.run) {
      dialog.later = false;
      pending(false);
    }
  }
  if (run !== dialog.run || dialog.state !== "done") return;
  message(text, cls);
  dialog.state = "end";
  buttons(null, null, true);
}

/** Called on every "info" event; completes the dialog when the restarted device is back. */
function firmwareInfoArrived(info: DeviceInfo): void {
  if (dialog.state !== "reboot") return;
  stopRestartTimer();
  dialog.state = "end";
  const v = versionOf(info.fw);
  showCurrent(v);
  if (v === dialog.newVersion) {
    message(fill(translate("fwOk"), { v }), "ok");
    // The status held now is the one from before the restart: the device's next one decides.
    if (keeper !== null) dialog.restore = "wait";
  } else {
    message(fill(translate("fwOther"), { v }), "err");
  }
  appendLog(`[app] Firmware now running: ${v}`);
  buttons(null, null, true);
}

/** Called on every "status" event: offers the restore while the returned device's values differ
 * from those kept, and takes the offer back when they no longer do. */
function firmwareStatusArrived(_change: StatusChange): void {
  const session = attached;
  if (!session || !keeper || !shown()) return;
  if (dialog.restore !== "wait" && dialog.restore !== "offer") return;
  const n = keeper.differences(session);
  dialog.restore = n > 0 ? "offer" : "wait";
  const ok = fill(translate("fwOk"), { v: dialog.newVersion });
  message(n > 0 ? `${ok} ${fill(translate("fwDiffers"), { n })}` : ok, "ok");
  show("fw_restore", n > 0);
}

async function restoreSettings(): Promise<void> {
  const session = attached;
  if (!session || !keeper || dialog.restore !== "offer") return;
  const run = dialog.run;
  dialog.restore = "busy";
  show("fw_restore", false);
  message(translate("fwRestoring"));
  let result: { text: string; ok: boolean; again: boolean };
  try {
    result = await keeper.restore(session);
  } catch (e) {
    result = { text: errorText(e), ok: false, again: false };
  }
  appendLog(result.text, result.ok ? "" : "err");
  if (run !== dialog.run) return;
  dialog.restore = result.again ? "offer" : "over";
  message(result.text, result.ok ? "ok" : "err");
  show("fw_restore", result.again);
}

/** The close hook for a lost link: cancels a running transfer and hides the dialog. */
export function closeFirmwareDialog(): void {
  if (!shown()) return;
  if (dialog.state === "send") {
    dialog.cancel = true;
    cutShort = dialog.currentVersion;
  }
  stopRestartTimer();
  showOverlay(false);
  dialog.state = "pick";
  dialog.restore = "none";
  dialog.run += 1;
}

/** What a lost link did to an update, for the connect dialog: the text saying that the device
 * keeps its old firmware when a transfer was running, else "". Closes the dialog first when the
 * link's own end has not yet, so the answer does not depend on who hears of the loss first. */
export function firmwareLossNote(): string {
  closeFirmwareDialog();
  const old = cutShort;
  cutShort = null;
  return old === null ? "" : fill(translate("fwLinkLost"), { old });
}

function closeButton(): void {
  if (!shown() || byId("fw_close")?.hidden !== false) return;
  stopRestartTimer();
  showOverlay(false);
  if (dialog.state === "reboot") dialog.state = "end";
  dialog.restore = "none";
  dialog.run += 1;
}

let wired = false;

/** Wires `o_fw` and the dialog's controls; once, at page start-up. With `settings`, the device's
 * values are kept before each transfer and may be restored after it. */
export function initFirmwareDialog(settings: SettingsKeeper | null = null): void {
  keeper = settings;
  if (wired) return;
  wired = true;
  byId("o_fw")?.addEventListener("click", openFirmwareDialog);
  byId("fw_choose")?.addEventListener("click", chooseFile);
  const input = byId<HTMLInputElement>("fw_file");
  input?.addEventListener("change", () => {
    const file = input.files?.[0];
    if (file) void fileChosen(file);
  });
  byId("fw_go")?.addEventListener("click", () => {
    if (dialog.state === "ready") void startUpdate();
    else if (dialog.state === "done" && !dialog.later) void restartNow();
  });
  byId("fw_alt")?.addEventListener("click", () => {
    if (dialog.state === "send") {
      dialog.cancel = true;
      message(translate("fwCancelling"));
    } else if (dialog.state === "done") {
      void later();
    }
  });
  byId("fw_close")?.addEventListener("click", closeButton);
  byId("fw_restore")?.addEventListener("click", () => void restoreSettings());
}
