// Shared set-up of the page tests: the static server, Debian's Chromium through playwright-core
// (never a downloaded browser) and a page that records console errors and CSP violations.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { startServer } = require("./server.js");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

async function launch() {
  const server = await startServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "reduri-ui-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 940, height: 680 },
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    server,
    context,
    async close() {
      await context.close();
      await server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page in mock mode; `problems` collects page errors, console errors and CSP violations.
async function openPage(env, query = "", options = {}) {
  const page = await env.context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("pageerror: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error("CSP violation: " + e.violatedDirective + " " + e.blockedURI);
    });
  });
  if (options.reducedMotion !== false) await page.emulateMedia({ reducedMotion: "reduce" });
  if (options.init) await page.addInitScript(options.init);
  await page.goto(env.server.url + "index.html" + query);
  await page.waitForFunction(() => document.readyState === "complete");
  return { page, problems };
}

module.exports = { launch, openPage };
