// The logs panel's time column, search box, Copy and Save…, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, button, waitFor, noProblems, axeViolations } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

// 2026-03-09 07:05:09.042 UTC: 12:35:09 in Kolkata (UTC+05:30), where these tests' page lives.
const T0 = Date.UTC(2026, 2, 9, 7, 5, 9, 42);

async function openInKolkata() {
  const opened = await openPage(env);
  const cdp = await opened.page.context().newCDPSession(opened.page);
  await cdp.send("Emulation.setTimezoneOverride", { timezoneId: "Asia/Kolkata" });
  return opened;
}

// Lines given as texts arrive one second apart from T0.
async function openLogsOf(page, lines) {
  await addRuntime(page, { id: "rt_a" });
  await mock(page, "m.setLogs('rt_a', []); args[0].forEach((t, i) => m.appendLog('rt_a', t, args[1] + i * 1000))", lines, T0);
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, (n) => document.querySelectorAll("#logContent .log-line").length === n, lines.length);
}

// The texts of the lines shown, and the times beside them as a person sees them ("" when hidden).
const shown = (page) => page.$$eval("#logContent .log-line:not([hidden])", (els) => els.map((el) => el.querySelector(".log-text").textContent));
const timesSeen = (page) => page.$$eval("#logContent .log-line:not([hidden]) .log-time", (els) => els.map((el) => (el.getClientRects().length ? el.textContent : "")));
const linesHeld = (page) => page.evaluate(() => document.querySelectorAll("#logContent .log-line").length);

test("each line shows its local arrival time, the full date and time on hover; the switch hides the column", async () => {
  const { page, problems } = await openInKolkata();
  await openLogsOf(page, ["starting", "polling"]);
  assert.deepEqual(await timesSeen(page), ["12:35:09", "12:35:10"]);
  const first = page.locator("#logContent .log-time").first();
  assert.equal(await first.getAttribute("title"), "2026-03-09 12:35:09.042");
  assert.equal(await first.getAttribute("datetime"), "2026-03-09T07:05:09.042Z");
  // The column sits beside the text, and a long line wraps beside the column, not under it.
  await mock(page, "m.appendLog('rt_a', 'x'.repeat(400), args[0])", T0 + 5000);
  await page.locator("#logRefresh").click();
  await waitFor(page, () => document.querySelectorAll("#logContent .log-line").length === 3);
  const [time, long] = await page.$$eval("#logContent .log-line:last-child > *", (els) => els.map((el) => el.getBoundingClientRect().toJSON()));
  assert.ok(long.left >= time.right && long.height > time.height * 3, JSON.stringify({ time, long }));

  await page.locator('label.switch:has(#logTimes)').click();
  assert.deepEqual(await timesSeen(page), ["", "", ""]);
  assert.deepEqual(await shown(page), ["starting", "polling", "x".repeat(400)]);
  await page.locator('label.switch:has(#logTimes)').click();
  assert.deepEqual(await timesSeen(page), ["12:35:09", "12:35:10", "12:35:14"]);
  assert.deepEqual(await axeViolations(page), []);
  noProblems(problems);
  await page.close();
});

test("the search filters case-insensitively, marks the matches and counts the lines; markup stays text", async () => {
  const { page, problems } = await openPage(env);
  await openLogsOf(page, ["pull: claimed job-1", "<b>Job</b> working", "pull: finished job-1", "poll: nothing", "İstanbul job"]);
  await page.locator("#logSearch").fill("JOB");
  assert.equal(await text(page, "#logCount"), "4 of 5 lines");
  assert.deepEqual(await shown(page), ["pull: claimed job-1", "<b>Job</b> working", "pull: finished job-1", "İstanbul job"]);
  assert.deepEqual(await page.$$eval("#logContent .log-line:not([hidden]) mark", (marks) => marks.map((m) => m.textContent)), ["job", "Job", "job", "job"]);
  assert.equal(await page.locator("#logContent b").count(), 0);
  // Characters that mean something to a pattern are searched for as they are.
  await page.locator("#logSearch").fill("(no");
  assert.equal(await text(page, "#logCount"), "0 of 5 lines");
  assert.deepEqual(await shown(page), []);
  await page.locator("#logSearch").fill(": NOTH");
  assert.deepEqual(await shown(page), ["poll: nothing"]);
  // Cleared, every line is back as plain text with no mark left behind.
  await page.locator("#logSearch").fill("");
  assert.equal(await text(page, "#logCount"), "");
  assert.equal(await linesHeld(page), 5);
  assert.deepEqual((await shown(page)).length, 5);
  assert.equal(await page.locator("#logContent mark").count(), 0);
  assert.deepEqual(await axeViolations(page), []);
  noProblems(problems);
  await page.close();
});

test("lines arriving during a search are filtered and counted, the panel is not rebuilt, and the 500-line bound holds", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await openLogsOf(page, ["alpha", "beta"]);
  await page.locator("#logSearch").fill("a");
  await page.evaluate(() => { window.__first = document.querySelector("#logContent .log-line"); });
  await mock(page, "m.appendLog('rt_a', 'gamma'); m.appendLog('rt_a', 'dude'); m.appendLog('rt_a', 'DATA')");
  await page.clock.runFor(2000);
  await waitFor(page, () => document.getElementById("logCount").textContent === "4 of 5 lines");
  assert.deepEqual(await shown(page), ["alpha", "beta", "gamma", "DATA"]);
  assert.deepEqual(await page.$$eval("#logContent .log-line:last-child mark", (m) => m.map((x) => x.textContent)), ["A", "A"]);
  assert.equal(await page.evaluate(() => window.__first.isConnected), true, "appended, not rebuilt");

  // A timed refresh that brings nothing changes nothing in the panel.
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((list) => { window.__mutations += list.length; })
      .observe(document.getElementById("logContent"), { childList: true, subtree: true, attributes: true, characterData: true });
  });
  const asked = (await calls(page, "runtime_log_since")).length;
  await page.clock.runFor(2000);
  await waitFor(page, (n) => window.__REDURI_MOCK__.calls.filter((c) => c.command === "runtime_log_since").length > n, asked);
  await page.waitForTimeout(30);
  assert.equal(await page.evaluate(() => window.__mutations), 0);

  // 600 more lines, one in three matching: the panel holds the newest 500 and counts among them.
  await mock(page, "for (let i = 1; i <= 600; i++) m.appendLog('rt_a', (i % 3 ? 'poll ' : 'claimed ') + i)");
  await page.clock.runFor(2000);
  await waitFor(page, () => document.getElementById("logCount").textContent === "167 of 500 lines");
  assert.equal(await linesHeld(page), 500);
  assert.deepEqual((await shown(page)).slice(0, 2), ["claimed 102", "claimed 105"]);
  assert.equal(await page.evaluate(() => window.__first.isConnected), false);
  await page.close();
});

test("Escape clears the search before it closes the panel; opened again, the panel has no search", async () => {
  const { page } = await openPage(env);
  await openLogsOf(page, ["alpha", "beta"]);
  await page.locator("#logSearch").fill("alp");
  await page.locator("#logSearch").press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("logDrawer").hidden), false);
  assert.equal(await page.locator("#logSearch").inputValue(), "");
  assert.equal(await text(page, "#logCount"), "");
  assert.deepEqual(await shown(page), ["alpha", "beta"]);
  await page.locator("#logSearch").press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("logDrawer").hidden), true);

  await page.locator("#logSearch").evaluate((el) => { el.value = "beta"; });
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => document.querySelectorAll("#logContent .log-line").length === 2);
  assert.equal(await page.locator("#logSearch").inputValue(), "");
  assert.deepEqual(await shown(page), ["alpha", "beta"]);
  await page.close();
});

test("Copy puts the lines shown on the clipboard, with their times while the column is shown", async () => {
  const { page, problems } = await openInKolkata();
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await openLogsOf(page, ["one error", "two", "three ERROR"]);
  const copied = async () => {
    await page.evaluate(() => { document.getElementById("announcer").textContent = ""; });
    await page.locator("#logCopy").click();
    await waitFor(page, () => document.getElementById("announcer").textContent === "Copied");
    return page.evaluate(() => navigator.clipboard.readText());
  };
  assert.equal(await copied(), "12:35:09 one error\n12:35:10 two\n12:35:11 three ERROR");
  await page.locator("#logSearch").fill("error");
  assert.equal(await copied(), "12:35:09 one error\n12:35:11 three ERROR");
  await page.locator('label.switch:has(#logTimes)').click();
  assert.equal(await copied(), "one error\nthree ERROR");
  noProblems(problems);
  await page.close();
});

test("Save… offers a file named after the runtime and writes the lines shown; cancel writes nothing; a failure shows in the banner", async () => {
  const { page, problems } = await openInKolkata();
  await page.clock.setFixedTime(new Date(T0 + 3600_000));
  await openLogsOf(page, ["ready", "job-7 claimed", "job-7 finished"]);
  await page.locator("#logSearch").fill("job-7");
  const answerDialog = (answer) => page.once("dialog", (d) => {
    page.__asked = { message: d.message(), name: d.defaultValue() };
    return answer === null ? d.dismiss() : d.accept(answer);
  });

  answerDialog("/home/me/alpha.log");
  await page.locator("#logSave").click();
  await waitFor(page, () => document.getElementById("announcer").textContent === "Saved to /home/me/alpha.log");
  assert.deepEqual(page.__asked, { message: "Save log", name: "Alpha 2026-03-09.log" });
  assert.deepEqual(await mock(page, "return m.saved"), [{
    title: "Save log", name: "Alpha 2026-03-09.log", path: "/home/me/alpha.log",
    text: "12:35:10 job-7 claimed\n12:35:11 job-7 finished\n",
  }]);

  answerDialog(null);
  await page.locator("#logSave").click();
  await page.waitForTimeout(50);
  assert.equal((await mock(page, "return m.saved")).length, 1);
  assert.equal(await page.locator("#err").isHidden(), true);

  await mock(page, "m.failSaveNext('Error opening file “/home/me/alpha.log”: Permission denied')");
  answerDialog("/home/me/alpha.log");
  await page.locator("#logSave").click();
  await waitFor(page, () => document.getElementById("errText").textContent === "save failed: Error opening file “/home/me/alpha.log”: Permission denied");
  assert.equal(await page.evaluate(() => document.getElementById("logDrawer").hidden), false);
  noProblems(problems);
  await page.close();
});
