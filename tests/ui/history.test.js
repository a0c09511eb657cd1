// The History panel and the history's settings, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, waitFor, noProblems, axeViolations } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const HOUR = 3600000;

// Two runtimes with kept jobs: Alpha's three (one failed, one still running), Beta's one.
async function withHistory(page) {
  await addRuntime(page, { id: "rt_a", name: "Alpha" });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await refreshNow(page);
  await mock(page, `
    const now = Date.now();
    const hour = 3600000;
    m.addHistoryJob({id: 'rt_a', name: 'job-1', claimed_at: now - 30 * hour, ended_at: now - 30 * hour + 65000, result: 'finished',
                     lines: ['pull: claimed job-1', 'building', 'pull: finished job-1']});
    m.addHistoryJob({id: 'rt_a', name: 'job-2', claimed_at: now - 30 * hour + 100000, ended_at: now - 30 * hour + 160000, result: 'failed',
                     lines: ['pull: claimed job-2', 'Disk is full: no space left', 'job failed job-2']});
    m.addHistoryJob({id: 'rt_a', name: 'job-3', claimed_at: now - 60000, lines: ['pull: claimed job-3', 'working on disk quota']});
    m.addHistoryJob({id: 'rt_b', name: 'job-9', claimed_at: now - 2 * hour, ended_at: now - 2 * hour + 1000, result: 'cancelled',
                     lines: ['pull: claimed job-9', 'job cancelled job-9']});
  `);
}

async function openHistory(page) {
  await page.click("#historyBtn");
  await waitFor(page, () => document.querySelectorAll("#historyJobs li").length > 0);
}

const jobNames = (page) => page.$$eval("#historyJobs .job-name", (els) => els.map((e) => e.textContent));

test("the panel charts each runtime's last 7 days, lists the jobs newest first and shows a job's lines", async () => {
  const { page, problems } = await openPage(env);
  await withHistory(page);
  await openHistory(page);

  const charts = await page.$$eval(".history-chart", (figs) => figs.map((f) => ({
    id: f.dataset.id,
    bars: f.querySelectorAll(".hbar").length,
    failed: f.querySelectorAll(".hbar-failed").length,
    label: f.querySelector("svg").getAttribute("aria-label"),
  })));
  assert.deepEqual(charts, [
    { id: "rt_a", bars: 2, failed: 1, label: "Alpha: 3 jobs in 7 days, 1 failed" },
    { id: "rt_b", bars: 1, failed: 0, label: "Beta: 1 job in 7 days, 0 failed" },
  ]);
  // The hour with two jobs is the tallest bar; its failed half is drawn over it.
  const heights = await page.$$eval('.history-chart[data-id="rt_a"] rect', (rects) => rects.map((r) => [r.getAttribute("class"), Number(r.getAttribute("height"))]));
  assert.deepEqual(heights, [["hbar", 32], ["hbar-failed", 16], ["hbar", 16]]);

  assert.deepEqual(await jobNames(page), ["job-3", "job-9", "job-2", "job-1"]);
  assert.match(await text(page, "#historyJobs li:nth-child(3)"), /Alpha · .* · 1 min 0 s\s*failed/);
  assert.match(await text(page, "#historyJobs li:first-child"), /running/);

  await page.click('#historyJobs .history-job:has-text("job-2")');
  await waitFor(page, () => !document.getElementById("historyLinesWrap").hidden);
  assert.equal(await text(page, "#historyLinesTitle"), "job-2 — Alpha · failed");
  assert.deepEqual(await page.$$eval("#historyLines .log-text", (els) => els.map((e) => e.textContent)),
    ["pull: claimed job-2", "Disk is full: no space left", "job failed job-2"]);
  assert.equal(await page.isHidden("#historyOverview"), true);
  assert.deepEqual(await axeViolations(page), []);

  await page.click("#historyBack");
  await waitFor(page, () => !document.getElementById("historyOverview").hidden);
  await page.keyboard.press("Escape");
  assert.equal(await page.isHidden("#historyDrawer"), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "historyBtn");
  noProblems(problems);
  await page.close();
});

test("the runtime and failed-only filters narrow the list and the charts", async () => {
  const { page } = await openPage(env);
  await withHistory(page);
  await openHistory(page);
  await page.check("#historyFailed");
  await waitFor(page, () => document.querySelectorAll("#historyJobs li").length === 1);
  assert.deepEqual(await jobNames(page), ["job-2"]);
  await page.uncheck("#historyFailed");
  await page.selectOption("#historyRuntime", "rt_b");
  await waitFor(page, () => document.querySelectorAll(".history-chart").length === 1);
  assert.deepEqual(await jobNames(page), ["job-9"]);
  const asked = await calls(page, "history_jobs");
  assert.deepEqual(asked[asked.length - 1].args, { id: "rt_b", failed: false, limit: 200 });

  await mock(page, "m.addHistoryJob({id: 'rt_a', name: 'x', claimed_at: Date.now()})");
  await page.selectOption("#historyRuntime", "");
  await page.check("#historyFailed");
  await mock(page, "m.failNext('history_jobs', 'the history is not available: disk I/O error')");
  await page.uncheck("#historyFailed");
  await waitFor(page, () => !document.getElementById("err").hidden);
  assert.equal(await text(page, "#errText"), "history failed: the history is not available: disk I/O error");
  await page.close();
});

test("the panel opens without its answers when they are slow, and says so when they fail", async () => {
  const { page } = await openPage(env);
  await withHistory(page);
  // history_jobs answers only when the test lets it.
  await page.evaluate(() => {
    const real = (window.realBridge = window.Reduri.bridge);
    window.Reduri.bridge = { ...real, invoke: (command, args) => command !== "history_jobs" ? real.invoke(command, args)
      : new Promise((resolve) => { window.answerJobs = resolve; }).then(() => real.invoke(command, args)) };
  });
  await page.click("#historyBtn");
  await waitFor(page, () => !document.getElementById("historyDrawer").hidden);
  assert.equal(await page.$$eval("#historyJobs li", (els) => els.length), 0);
  await page.evaluate(() => window.answerJobs());
  await waitFor(page, () => document.querySelectorAll("#historyJobs li").length === 4);
  await page.evaluate(() => { window.Reduri.bridge = window.realBridge; });
  await page.keyboard.press("Escape");

  await mock(page, "m.failNext('history_hours', 'the history is not available: disk I/O error')");
  await page.click("#historyBtn");
  await waitFor(page, () => !document.getElementById("err").hidden);
  assert.equal(await page.evaluate(() => document.getElementById("historyDrawer").hidden), false);
  assert.equal(await text(page, "#errText"), "history failed: the history is not available: disk I/O error");
  await page.close();
});

test("a long job list shows its first rows and the rest as it is scrolled or asked for", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { id: "rt_a", name: "Alpha" });
  await refreshNow(page);
  await mock(page, "for (let i = 0; i < 120; i++) m.addHistoryJob({id: 'rt_a', name: 'job-' + i, claimed_at: Date.now() - (120 - i) * 1000})");
  await openHistory(page);
  const expected = (n) => Array.from({ length: n }, (_, i) => "job-" + (119 - i));
  assert.deepEqual(await jobNames(page), expected(50));
  assert.equal(await text(page, ".history-more"), "Show 50 more");

  // The button, from the keyboard: the next rows, and the focus on the first of them.
  await page.focus(".history-more button");
  await page.keyboard.press("Enter");
  await waitFor(page, () => document.querySelectorAll("#historyJobs .history-job").length === 100);
  assert.equal(await page.evaluate(() => document.activeElement.textContent.startsWith("job-69")), true);
  assert.equal(await text(page, ".history-more"), "Show 20 more");

  // Scrolled to the end: the rest, and no more button.
  await page.$eval("#historyDrawer .drawer-body", (body) => { body.scrollTop = body.scrollHeight; });
  await waitFor(page, () => document.querySelectorAll("#historyJobs .history-job").length === 120);
  assert.deepEqual(await jobNames(page), expected(120));
  assert.equal(await page.$$eval(".history-more", (els) => els.length), 0);
  noProblems(problems);
  await page.close();
});

test("search marks the matched words, narrows to a runtime and opens a hit's job", async () => {
  const { page, problems } = await openPage(env);
  await withHistory(page);
  await openHistory(page);
  await page.fill("#historySearch", "disk");
  await page.press("#historySearch", "Enter");
  await waitFor(page, () => !document.getElementById("historyResultsWrap").hidden);
  assert.equal(await text(page, "#historyResultsTitle"), "2 lines found");
  const hits = await page.$$eval(".history-hit .log-text", (els) => els.map((e) => [e.textContent, [...e.querySelectorAll("mark")].map((m) => m.textContent)]));
  assert.deepEqual(hits, [["working on disk quota", ["disk"]], ["Disk is full: no space left", ["Disk"]]]);

  // Text from the agents is shown as text, never as markup.
  await mock(page, "m.addHistoryJob({id: 'rt_b', name: 'x', claimed_at: Date.now(), lines: ['<img src=x onerror=alert(1)> disk']})");
  await page.selectOption("#historyRuntime", "rt_b");
  await waitFor(page, () => document.getElementById("historyResultsTitle").textContent === "1 line found");
  assert.equal(await page.$$eval(".history-hit img", (els) => els.length), 0);
  assert.equal(await text(page, ".history-hit .log-text"), "<img src=x onerror=alert(1)> disk");

  await page.selectOption("#historyRuntime", "");
  await waitFor(page, () => document.getElementById("historyResultsTitle").textContent === "3 lines found");
  await page.click('.history-hit:has-text("Disk is full") button');
  await waitFor(page, () => document.getElementById("historyLinesTitle").textContent.startsWith("job-2"));

  await page.click("#historyBack");
  await waitFor(page, () => !document.getElementById("historyResultsWrap").hidden);
  await page.fill("#historySearch", "   ");
  await page.press("#historySearch", "Enter");
  await waitFor(page, () => !document.getElementById("historyOverview").hidden);
  noProblems(problems);
  await page.close();
});

test("the settings keep history, change its limits, refuse a bad limit and clear it after a confirmation", async () => {
  const { page } = await openPage(env);
  await withHistory(page);
  await page.click("#settingsBtn");
  assert.equal(await page.isChecked("#setKeepHistory"), true);
  assert.equal(await page.inputValue("#setHistoryDays"), "14");
  assert.equal(await page.inputValue("#setHistoryMib"), "256");

  await page.uncheck("#setKeepHistory");
  await page.fill("#setHistoryDays", "30");
  await page.press("#setHistoryDays", "Tab");
  await waitFor(page, () => window.__REDURI_MOCK__.settings.history.max_age_days === 30);
  assert.deepEqual(await mock(page, "return m.settings.history"), { keep: false, max_age_days: 30, max_size_mib: 256 });

  await page.fill("#setHistoryMib", "3");
  await page.press("#setHistoryMib", "Tab");
  await waitFor(page, () => !document.getElementById("err").hidden);
  assert.equal(await text(page, "#errText"),
    "settings failed: invalid args `history.max_size_mib` for command `set_settings`: expected a whole number from 16 to 1048576");
  assert.equal(await page.inputValue("#setHistoryMib"), "256");

  await page.click("#clearHistory");
  assert.equal(await text(page, "#clearHistory"), "Confirm clear");
  assert.equal((await calls(page, "clear_history")).length, 0);
  await page.click("#clearHistory");
  await waitFor(page, () => document.getElementById("clearHistory").textContent === "Clear history");
  assert.deepEqual((await calls(page, "clear_history")).map((c) => c.args), [{}]);
  await page.click("#historyBtn");
  await waitFor(page, () => !document.getElementById("historyNoJobs").hidden);
  await page.close();
});
