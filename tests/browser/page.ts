// Where the built page lives and where screenshots go, as set by ctest.
import { buildSync } from "esbuild";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

function required(name: string): string {
  const value = process.env[name];
  if (value === undefined || value === "") throw new Error(`environment variable ${name} is not set`);
  return value;
}

export const pageUrl = (): string => pathToFileURL(required("VELMORA_PAGE_HTML")).href;
export const shotDir = (): string => process.env.VELMORA_BROWSER_OUT ?? "browser-results";

/**
 * Bundles `entry`, a script that imports the page's modules by relative path ("./links/serial") and puts
 * what a test needs on `window`, into one script to add to the page.
 */
export function bundlePageModules(entry: string): string {
  const built = buildSync({
    stdin: { contents: entry, resolveDir: resolve(__dirname, "../../page/src"), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
  }).outputFiles[0]?.text;
  if (!built) throw new Error("bundling the page's modules for a test gave nothing");
  return built;
}
