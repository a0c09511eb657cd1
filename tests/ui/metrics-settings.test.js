// The cards' usage and jobs, and the settings panel under the gear, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, card, waitFor, noProblems, axeViolations } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const hour = (slots) => Array.from({ length: 12 }, (_, i) => slots[i] || { finished: 0, failed: 0 });

test("a running card shows its usage in the status line, its jobs and the last hour's bars", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { id: "rt_a" });
  await mock(page, `
    m.setStatus('rt_a', {state: 'running', pid: 4242, activity: 'idle'});
    m.setLogs('rt_a', ['pull: claimed']);
    m.setUsage('rt_a', {cpu_percent: 2.14, rss_bytes: 84e6, processes: 3});
    m.setJobs('rt_a', {claimed: 12, finished: 11, failed: 1, last_marker_at: Date.now() - 3 * 60000 - 5000,
                       last_hour: args[0]});`, hour({ 0: { finished: 4, failed: 0 }, 10: { finished: 1, failed: 1 }, 11: { finished: 2, failed: 0 } }));
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .status-line'), "running · pid 4242 · 2.1 % CPU · 84 MB · 3 processes");
  assert.equal(await text(page, '.rt[data-id="rt_a"] .jobs-text'), "12 jobs · 1 failed · last 3 min ago");
  const bars = await page.$$eval('.rt[data-id="rt_a"] .jobs-bars .bar', (els) =>
    els.map((bar) => [bar.querySelector(".finished").style.height, bar.querySelector(".failed").style.height]));
  assert.equal(bars.length, 12);
  assert.deepEqual(bars[0], ["100%", "0%"]);
  assert.deepEqual(bars[5], ["0%", "0%"]);
  assert.deepEqual(bars[10], ["25%", "25%"]);
  assert.deepEqual(bars[11], ["50%", "0%"]);
  assert.equal(await page.locator('.rt[data-id="rt_a"] .jobs-bars').getAttribute("aria-label"), "Last hour: 7 finished, 1 failed");
  // The bars are drawn in the page's running and error colours.
  const colours = await page.$eval('.rt[data-id="rt_a"] .jobs-bars .bar', (bar) =>
    [getComputedStyle(bar.querySelector(".finished")).backgroundColor, getComputedStyle(bar.querySelector(".failed")).backgroundColor]);
  assert.deepEqual(colours, ["rgb(47, 208, 138)", "rgb(255, 107, 107)"]);
  assert.deepEqual(await axeViolations(page), []);
  noProblems(problems);
  await page.close();
});

test("the summary reads well for one job, cancelled jobs, no marker yet and a long silence", async () => {
  const { page } = await openPage(env);
  await addRuntime(page, { id: "rt_a" });
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 7, activity: 'idle'}); m.setLogs('rt_a', ['x']);");
  const cases = [
    [{ claimed: 0, last_marker_at: null }, "0 jobs"],
    [{ claimed: 1, last_marker_at: 0 }, "1 job · last just now"],
    [{ claimed: 2, finished: 0, cancelled: 3, last_marker_at: -150 * 60000 }, "3 jobs · 3 cancelled · last 2 h ago"],
  ];
  for (const [counts, expected] of cases) {
    await mock(page, "m.setJobs('rt_a', {...args[0], last_marker_at: args[0].last_marker_at === null ? null : Date.now() + args[0].last_marker_at})", counts);
    await refreshNow(page);
    assert.equal(await text(page, '.rt[data-id="rt_a"] .jobs-text'), expected);
  }
  await page.close();
});

test("new figures are written into the card without rebuilding it; a stopped card shows none", async () => {
  const { page } = await openPage(env);
  await addRuntime(page, { id: "rt_a" });
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 9, activity: 'idle'}); m.setLogs('rt_a', ['x']); m.setUsage('rt_a', {cpu_percent: null, rss_bytes: 2e6, processes: 1})");
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .status-line'), "running · pid 9 · 2 MB · 1 process");
  await page.evaluate(() => { window.__stop = document.querySelector('.rt[data-id="rt_a"] [data-action="stop"]'); });
  await mock(page, "m.setUsage('rt_a', {cpu_percent: 51.26, rss_bytes: 3e6, processes: 2})");
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .status-line'), "running · pid 9 · 51.3 % CPU · 3 MB · 2 processes");
  assert.equal(await page.evaluate(() => window.__stop.isConnected), true, "the card was not rebuilt");

  await mock(page, "m.setStatus('rt_a', {state: 'stopped'})");
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .status-line'), "stopped");
  await page.close();
});

test("a runtime that never ran has no jobs line", async () => {
  const { page } = await openPage(env);
  await addRuntime(page, { id: "rt_a" });
  await refreshNow(page);
  assert.equal(await card(page, "rt_a").locator(".rt-jobs").isHidden(), true);
  await page.close();
});

test("the gear opens the settings; a switch saves, a failed save puts it back; Escape closes", async () => {
  const { page, problems } = await openPage(env);
  await page.locator("#settingsBtn").click();
  assert.equal(await page.locator("#settingsPanel").isVisible(), true);
  assert.equal(await page.locator("#settingsBtn").getAttribute("aria-expanded"), "true");
  assert.equal(await page.locator("#setStartAtLogin").isChecked(), false);

  assert.equal(await page.locator("#setKeepAwake").isChecked(), true);

  await page.locator("#setStartAtLogin").check();
  await waitFor(page, () => window.__REDURI_MOCK__.settings.start_at_login === true);
  await page.locator("#setKeepAwake").uncheck();
  await waitFor(page, () => window.__REDURI_MOCK__.settings.inhibit_suspend === false);
  assert.deepEqual((await calls(page, "set_settings")).map((c) => c.args), [{ start_at_login: true }, { inhibit_suspend: false }]);

  await mock(page, "m.failNext('set_settings', 'cannot write settings.json.tmp: No space left on device (os error 28)')");
  await page.locator("#setResume").click();
  await page.locator("#err").waitFor();
  assert.equal(await text(page, "#err"), "settings failed: cannot write settings.json.tmp: No space left on device (os error 28)");
  await waitFor(page, () => !document.getElementById("setResume").checked);
  assert.deepEqual(await axeViolations(page), []);

  await page.locator("#setResume").press("Escape");
  assert.equal(await page.locator("#settingsPanel").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "settingsBtn");
  noProblems(problems);
  await page.close();
});

test("the switches show the saved settings when the page opens", async () => {
  const { page } = await openPage(env);
  await mock(page, "m.settings.resume_runtimes = true");
  await page.evaluate(() => window.Reduri.loadSettings());
  assert.equal(await page.locator("#setResume").isChecked(), true);
  assert.equal(await page.locator("#setStartAtLogin").isChecked(), false);
  await page.close();
});
