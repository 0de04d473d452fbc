// The firmware update: image check, digests, transfer and the dialog that drives them.
export { checkFirmwareImage, findFirmwareVersion, type FirmwareCheck } from "./image";
export { crc32, md5Hex, toBase64 } from "./digests";
export { OtaError, sendFirmware } from "./transfer";
export {
  attachFirmwareDialog,
  closeFirmwareDialog,
  firmwareLossNote,
  initFirmwareDialog,
  openFirmwareDialog,
  type SettingsKeeper,
} from "./dialog";
export { firmwareErrorText } from "./errors";
