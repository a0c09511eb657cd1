// The page's mock against the command calls shared with the core (tests/vectors/commands.json):
// the same answers and the same error texts, as the page sees them.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage } = require("./harness.js");
const { noProblems } = require("./helpers.js");

const { cases } = JSON.parse(fs.readFileSync(path.join(__dirname, "../vectors/commands.json"), "utf8"));

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

test("the mock answers every shared call as the core does", async () => {
  assert.ok(cases.length > 0);
  const { page, problems } = await openPage(env);
  const answers = await page.evaluate(async (calls) => {
    const out = [];
    for (const c of calls) {
      try {
        out.push({ result: await window.Reduri.invoke(c.command, c.args) });
      } catch (e) {
        out.push({ error: e });
      }
    }
    return out;
  }, cases);
  cases.forEach((c, i) => {
    const expected = "error" in c ? { error: c.error } : { result: c.result };
    assert.deepEqual(answers[i], expected, c.command + " " + JSON.stringify(c.args));
  });
  noProblems(problems);
  await page.close();
});
