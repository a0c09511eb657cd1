// The logs panel's search box and Copy, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, addRuntime, text, button, waitFor, noProblems, axeViolations } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

async function openLogsOf(page, lines) {
  await addRuntime(page, { id: "rt_a" });
  await mock(page, "m.setLogs('rt_a', args[0])", lines);
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => document.getElementById("logContent").textContent.length > 0);
}

test("the search filters case-insensitively, marks the matches and counts the lines", async () => {
  const { page, problems } = await openPage(env);
  await openLogsOf(page, ["pull: claimed job-1", "<b>Job</b> working", "pull: finished job-1", "poll: nothing", "İstanbul job"]);
  await page.locator("#logSearch").fill("JOB");
  assert.equal(await text(page, "#logCount"), "4 of 5 lines");
  assert.equal(await page.locator("#logContent").innerText(), "pull: claimed job-1\n<b>Job</b> working\npull: finished job-1\nİstanbul job");
  assert.deepEqual(await page.$$eval("#logContent mark", (marks) => marks.map((m) => m.textContent)), ["job", "Job", "job", "job"]);
  // Characters that mean something to a pattern are searched for as they are.
  await page.locator("#logSearch").fill("(no");
  assert.equal(await text(page, "#logCount"), "0 of 5 lines");
  await page.locator("#logSearch").fill(": NOTH");
  assert.equal(await page.locator("#logContent").innerText(), "poll: nothing");
  assert.deepEqual(await axeViolations(page), []);
  noProblems(problems);
  await page.close();
});

test("new output is filtered too, and Escape clears the search before it closes the panel", async () => {
  const { page } = await openPage(env);
  await openLogsOf(page, ["alpha", "beta"]);
  await page.locator("#logSearch").fill("a");
  await mock(page, "m.appendLog('rt_a', 'gamma'); m.appendLog('rt_a', 'delta')");
  await page.locator("#logRefresh").click();
  await waitFor(page, () => document.getElementById("logCount").textContent === "4 of 4 lines");
  await page.locator("#logSearch").fill("mm");
  assert.equal(await page.locator("#logContent").innerText(), "gamma");

  await page.locator("#logSearch").press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("logDrawer").hidden), false);
  assert.equal(await page.locator("#logSearch").inputValue(), "");
  assert.equal(await text(page, "#logCount"), "");
  assert.equal(await page.locator("#logContent").innerText(), "alpha\nbeta\ngamma\ndelta");
  await page.locator("#logSearch").press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("logDrawer").hidden), true);

  // Opened again, the panel starts without the old search.
  await button(page, "rt_a", "logs").click();
  assert.equal(await page.locator("#logSearch").inputValue(), "");
  await page.close();
});

test("Copy puts the lines shown on the clipboard", async () => {
  const { page, problems } = await openPage(env);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await openLogsOf(page, ["one error", "two", "three ERROR"]);
  await page.locator("#logSearch").fill("error");
  await page.locator("#logCopy").click();
  await waitFor(page, () => document.getElementById("announcer").textContent === "Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "one error\nthree ERROR");
  noProblems(problems);
  await page.close();
});
