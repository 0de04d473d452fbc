// The firmware update dialog (skeleton: filled in next).

export function initFirmwareDialog(): void {}
export function openFirmwareDialog(): void {}
export function firmwareInfoArrived(): void {}
export function closeFirmwareDialog(): void {}
export function firmwareErrorText(m: string): string {
  return m;
}
