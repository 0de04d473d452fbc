// Drives the panel benchmark in Debian's Chromium (playwright-core, never a downloaded browser)
// and prints the figures. Usage: node run.mjs <bundle.js> <page-dir>
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";

const [bundlePath, pageDir] = process.argv.slice(2);
const require = createRequire(join(pageDir, "package.json"));
const { chromium } = require("playwright-core");

const bundle = (await readFile(bundlePath, "utf8")).replaceAll("</script", "<\\/script");
const style = await readFile(join(pageDir, "style.css"), "utf8");
const markup = await readFile(join(pageDir, "index.html"), "utf8");
const html = markup.replace("/*@STYLE@*/", () => style).replace("/*@SCRIPT@*/", () => bundle);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 880 }, deviceScaleFactor: 1 });
  await page.setContent(html);
  await page.waitForFunction(() => "panelBench" in window);
  const r = await page.evaluate(() => window.panelBench());
  const frame = 1000 / 60;
  const us = (ms) => `${(ms * 1000).toFixed(1).padStart(7)} µs`;
  const pct = (x) => `${(x * 100).toFixed(2).padStart(6)} %`;
  console.log(`Chromium ${browser.version()}, ${r.knobs} knobs, canvas ${r.width} x ${r.height}, medians:`);
  console.log(`  whole status ("#S"), script only        ${us(r.renderOnly)}`);
  console.log(`  whole status + style and layout         ${us(r.renderLayout)}`);
  console.log(`  patch of up and load, script only       ${us(r.patchOnly)}`);
  console.log(`  patch of up and load + style and layout ${us(r.patchLayout)}`);
  console.log(`  spectrum draw, script only              ${us(r.drawOnly)}`);
  console.log(`  spectrum draw + raster (1 px readback)  ${us(r.drawRaster)}`);
  console.log(`  everything on: frame taken, script only ${us(r.allTake)}`);
  console.log(`  everything on: + draw + raster          ${us(r.allRaster)}`);
  console.log(`  everything on: + draw + raster + layout ${us(r.allLayout)}`);
  const perFrame = r.drawRaster + r.renderLayout;
  console.log(`Share of the 60 Hz frame budget (${frame.toFixed(2)} ms), each spectrum frame with one draw`);
  console.log(`and, as the worst case, one whole status beside it (draw + raster + render + layout):`);
  for (const fps of [20, 60]) {
    const draw = (fps / 60) * r.drawRaster;
    const both = (fps / 60) * perFrame;
    console.log(`  ${String(fps).padStart(2)} spectrum frames/s: draw ${pct(draw / frame)}, with status ${pct(both / frame)} on average; a frame that carries both ${pct(perFrame / frame)}`);
  }
  const ms = (x) => `${x.toFixed(2).padStart(7)} ms`;
  console.log(`Log flood, 1000 lines of 200 bytes (the log then holds ${r.logLines} lines):`);
  console.log(`  within one display frame, shown together ${ms(r.logFrame)}`);
  console.log(`  each line shown alone (layout per line)  ${ms(r.logEach)}`);
  console.log(`Everything on (peak hold, 16-frame average, waterfall, cursor and readout), each`);
  console.log(`frame taken and drawn with raster and the readout's layout, at 60 frames/s:`);
  console.log(`  ${pct(r.allLayout / frame)} of the 60 Hz frame budget (target at most 10 %)`);
} finally {
  await browser.close();
}
