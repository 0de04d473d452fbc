// Records for the spectrum's unit tests: input and output levels as the device sends them, the
// usual bin spacing, an open band and no profile.
import type { SpectrumRecord } from "./geometry";

export const record = (inp: number[] | null, out: number[] | null): SpectrumRecord => ({
  inp: inp && Uint8Array.from(inp),
  out: out && Uint8Array.from(out),
  profile: null,
  binHz: 46.875,
  off: 0,
  bwOpen: true,
  bwLo: 0,
  bwHi: 0,
});
