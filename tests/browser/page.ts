// Where the built page lives and where screenshots go, as set by ctest.
import { pathToFileURL } from "node:url";

function required(name: string): string {
  const value = process.env[name];
  if (value === undefined || value === "") throw new Error(`environment variable ${name} is not set`);
  return value;
}

export const pageUrl = (): string => pathToFileURL(required("VELMORA_PAGE_HTML")).href;
export const shotDir = (): string => process.env.VELMORA_BROWSER_OUT ?? "browser-results";
