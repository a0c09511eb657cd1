// A screenshot of the page in its demo mode (two sample runtimes, one running), in headless
// Chromium through the page tests' harness, with the endless animations held at their start so
// that two versions of the page can be compared pixel for pixel.
//
//   node bench/shell/page_screenshot.js <out.png> [query]
"use strict";
const path = require("node:path");
const { launch, openPage } = require(path.join(__dirname, "../../tests/ui/harness.js"));

(async () => {
  const [out, query = "?demo"] = process.argv.slice(2);
  const env = await launch();
  try {
    const { page } = await openPage(env, query, { reducedMotion: false });
    await page.waitForFunction((cards) => document.querySelectorAll(".rt").length === cards, query === "" ? 0 : 2, { polling: 100 });
    await page.waitForTimeout(1000); // the cards' entrance is over
    await page.screenshot({ path: out, animations: "disabled" });
  } finally {
    await env.close();
  }
})();
