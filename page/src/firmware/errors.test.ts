import { describe, expect, it } from "vitest";
import { firmwareErrorText } from "./errors";

describe("firmwareErrorText", () => {
  it.each([
    ["notvl", "it is not a Velmora firmware (or it is older than 7g.0)"],
    ["image size", "wrong size"],
    ["image magic", "it is not an ESP32 firmware image"],
    ["image chip", "it is built for another chip, not the ESP32"],
    ["image app", "it is not an application (bootloader or merged image?): use firmware.bin"],
    ["image marker", "it is not a Velmora firmware (or it is older than 7g.0)"],
    ["image toString", "it is not an application (bootloader or merged image?): use firmware.bin"],
    ["image ", "it is not an application (bootloader or merged image?): use firmware.bin"],
    ["image", "image"],
    ["verify md5", "the check after writing failed (damaged file or transfer)"],
    ["verify", "the check after writing failed (damaged file or transfer)"],
    ["busy learn", "a Learn is in progress, try again in a few seconds"],
    ["busy", "busy"],
    ["usb", "The firmware can be updated only with the device connected by USB."],
    ["no answer", "no answer from the device"],
    ["disconnected", "no answer from the device"],
    ["state", "the device had stopped waiting for data and cancelled the update"],
    ["crc", "crc"],
    ["", ""],
  ])("%j gives %j", (m, text) => {
    expect(firmwareErrorText(m)).toBe(text);
  });
});
