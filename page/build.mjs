// Builds the control page as ONE document: the markup of index.html with style.css and the
// bundled script of src/main.ts inline. Usage: node build.mjs <output.html>
import { build } from "esbuild";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? join(here, "dist", "index.html");

const bundle = await build({
  entryPoints: [join(here, "src", "main.ts")],
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  legalComments: "none",
  write: false,
});
// Inline text must not close its own element early.
const script = bundle.outputFiles[0].text.replaceAll("</script", "<\\/script");
const style = (await readFile(join(here, "style.css"), "utf8")).replaceAll("</style", "<\\/style");
const markup = await readFile(join(here, "index.html"), "utf8");

for (const marker of ["/*@STYLE@*/", "/*@SCRIPT@*/"]) {
  if (markup.split(marker).length !== 2) throw new Error(`index.html must hold ${marker} once`);
}
// Function replacements: `$` sequences in the bundle stay as they are.
const html = markup.replace("/*@STYLE@*/", () => style).replace("/*@SCRIPT@*/", () => script);

await mkdir(dirname(out), { recursive: true });
await writeFile(out, html);
