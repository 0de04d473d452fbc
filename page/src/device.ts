// The device's records as the page keeps them, and the events a session raises with their data.
// Records are stored exactly as parsed: nothing here checks them.

/** One adjustable parameter as the device describes it ("#I" → `params`). Unchecked. */
export interface ParamDescriptor {
  id: string;
  /** Label (shown upper case) for ids the dictionary does not know. */
  name?: string;
  min: number;
  max: number;
  step: number;
  def: number;
  pot?: boolean;
  potMin?: number;
  potMax?: number;
  [field: string]: unknown;
}

/** The device's description of itself ("#I"), stored exactly as parsed. Unchecked. */
export interface DeviceInfo {
  params: ParamDescriptor[];
  fw: string;
  /** Sample rate, Hz. */
  fs: number;
  fft: number;
  /** Width of one spectrum bin, Hz; readers fall back to 46.875 when absent or null. */
  binHz?: number | null;
  /** "usb" when this application can update the firmware. */
  ota?: string;
  [field: string]: unknown;
}

/** The device's state ("#S", patched by "#E"), stored exactly as parsed. Unchecked: besides the
 * named fields it holds one number per parameter id, and anything else the device adds. */
export interface DeviceStatus {
  mode: string;
  bwOpen: boolean;
  /** Band edges, Hz. */
  bwLo: number;
  bwHi: number;
  learn: string;
  prof: boolean;
  /** Processor load, percent. */
  load: number;
  lim: unknown;
  ctrl: string;
  takeover: string;
  wifi: boolean;
  spec: boolean;
  pickup: string[];
  /** Seconds since the device started. */
  up: number;
  ota?: string;
  /** Threshold offset, dB. */
  off: number;
  [field: string]: unknown;
}

/** A status record arrived: "#S" replaces the whole record (`changed` null), "#E" patches it and
 * names the fields it carried. `status` is the session's record after the change. */
export interface StatusChange {
  status: DeviceStatus;
  changed: ReadonlySet<string> | null;
}

/** One "#P" frame: input and output halves, two views of one decoded array. */
export interface SpectrumFrame {
  input: Uint8Array;
  output: Uint8Array;
}

/** What a session announces, each with its data. */
export interface SessionEvents {
  /** The payload of the device's "#HELLO". */
  hello: string;
  info: DeviceInfo;
  status: StatusChange;
  spectrum: SpectrumFrame;
  /** The noise profile ("#R"), one byte per bin. */
  profile: Uint8Array;
  /** A device log line ("#L"), or an unsolicited error as "Device: <text>". */
  log: string;
  /** An error the device reported unasked (its text), announced just before the "log" event
   * that carries it, so that the log can show that line as an error. */
  fault: string;
  /** A line outside the protocol, or one the page could not handle. */
  console: string;
  /** The link ended by itself; the data is its reason. */
  closed: string;
}
