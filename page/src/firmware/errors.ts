// The user's wording for why an update failed: the device's and the link's error texts turned
// into dictionary texts, anything unknown shown as it came.
import { translate } from "../texts";
import type { FirmwareProblem } from "./image";

/** Dictionary key of the reason shown for each problem of the image check. */
export const PROBLEM_KEYS: Readonly<Record<FirmwareProblem, string>> = {
  size: "fwBadSize",
  magic: "fwBadMagic",
  chip: "fwBadChip",
  app: "fwBadApp",
  marker: "fwBadMarker",
};

const problemKey = (word: string): string =>
  Object.hasOwn(PROBLEM_KEYS, word) ? PROBLEM_KEYS[word as FirmwareProblem] : "fwBadApp";

/** The text shown for the failure message `m` of an update step. */
export function firmwareErrorText(m: string): string {
  if (m === "notvl") return translate("fwBadMarker");
  if (m.startsWith("image ")) return translate(problemKey(m.slice("image ".length)));
  if (m.startsWith("verify")) return translate("fwErrVerify");
  if (m.startsWith("busy learn")) return translate("fwErrLearn");
  if (m === "usb") return translate("fwUsbOnly");
  if (m === "no answer" || m === "disconnected") return translate("fwErrLink");
  if (m === "state") return translate("fwErrState");
  return m;
}
