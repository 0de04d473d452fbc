// Browser tests of the built control page, run in Debian's Chromium (no downloaded browsers).
// VELMORA_PAGE_HTML names the built document; VELMORA_BROWSER_OUT receives results and screenshots.
import { defineConfig } from "@playwright/test";

const out = process.env.VELMORA_BROWSER_OUT ?? "browser-results";

export default defineConfig({
  testDir: ".",
  testMatch: "**/*.test.ts",
  outputDir: `${out}/results`,
  workers: 1,
  retries: 0,
  reporter: "line",
  timeout: 60_000,
  expect: { timeout: 15_000 },
  use: {
    locale: "en-US",
    viewport: { width: 1280, height: 880 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
