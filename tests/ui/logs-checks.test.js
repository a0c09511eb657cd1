// The logs panel and the readiness-check display, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, button, waitFor, noProblems } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const NO_OUTPUT = "(no output yet — Start the runtime, then activity appears here)";

test("the logs of a runtime that never ran say so; Escape closes and focus returns", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, (t) => document.getElementById("logContent").textContent === t, NO_OUTPUT);
  assert.equal(await text(page, "#logTitle"), "Logs — Alpha");
  assert.equal(await page.locator("#logFollow").isChecked(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "logClose");
  assert.equal(await page.getByRole("region", { name: "Log output" }).getAttribute("id"), "logBody");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#logDrawer").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "logs");
  noProblems(problems);
  await page.close();
});

test("follow output keeps the bottom in view; without it the scroll position stays", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page);
  await mock(page, "m.setLogs('rt_a', Array.from({length: 200}, (_, i) => 'line ' + i))");
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").startsWith("line 0"));
  const atBottom = () => page.evaluate(() => { const b = document.getElementById("logBody"); return b.scrollHeight - b.scrollTop - b.clientHeight < 2; });
  assert.equal(await atBottom(), true);
  await mock(page, "for (let i = 0; i < 20; i++) m.appendLog('rt_a', 'more ' + i)");
  await page.clock.runFor(2000);
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").endsWith("more 19"));
  assert.equal(await atBottom(), true);

  await page.locator("#logFollow").uncheck();
  await page.evaluate(() => { document.getElementById("logBody").scrollTop = 100; });
  await mock(page, "for (let i = 0; i < 20; i++) m.appendLog('rt_a', 'extra ' + i)");
  await page.locator("#logRefresh").click();
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").endsWith("extra 19"));
  assert.equal(await page.evaluate(() => document.getElementById("logBody").scrollTop), 100);
  await page.close();
});

test("the panel asks only for unseen lines and appends them; it starts over when lines were dropped or the log began again", async () => {
  const { page, problems } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page);
  await mock(page, "m.setLogs('rt_a', Array.from({length: 450}, (_, i) => 'line ' + (i + 1)))");
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  const content = () => page.evaluate(() => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n"));
  const expected = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => "line " + (from + i)).join("\n");
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").endsWith("line 450"));
  assert.equal(await content(), expected(1, 450));
  await page.evaluate(() => { window.__heldLine = document.getElementById("logContent").childNodes[100]; });

  // 100 more: appended, the panel keeps the core's 500, and the lines it held stay the same nodes.
  await mock(page, "for (let i = 451; i <= 550; i++) m.appendLog('rt_a', 'line ' + i)");
  await page.clock.runFor(2000);
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").endsWith("line 550"));
  assert.equal(await content(), expected(51, 550));
  assert.equal(await page.evaluate(() => window.__heldLine.isConnected), true, "appended, not rebuilt");
  const since = (await calls(page, "runtime_log_since")).map((c) => c.args.after);
  assert.deepEqual(since.slice(0, 2), [0, 450]);

  // 600 more before the next look: 100 of them are gone from the ring, so the panel starts over.
  await mock(page, "for (let i = 551; i <= 1150; i++) m.appendLog('rt_a', 'line ' + i)");
  await page.clock.runFor(2000);
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n").endsWith("line 1150"));
  assert.equal(await content(), expected(651, 1150));
  assert.equal(await page.evaluate(() => window.__heldLine.isConnected), false);

  // The log began again, as after the runtime was removed and added back: read from the start.
  await mock(page, "m.setLogs('rt_a', ['line 1', 'line 2'])");
  await page.clock.runFor(2000);
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n") === "line 1\nline 2");
  noProblems(problems);
  await page.close();
});

test("switching runtimes keeps one 2-second timer; closing stops it", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page, { id: "rt_a" });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await mock(page, "m.setLogs('rt_b', ['beta says hi'])");
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => document.getElementById("logContent").textContent !== "");
  // the page behind the panel is inert; open the other runtime's logs as its button would
  await page.evaluate(() => document.querySelector('.rt[data-id="rt_b"] [data-action="logs"]').click());
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n") === "beta says hi");
  assert.equal(await text(page, "#logTitle"), "Logs — Beta");
  const count = async () => (await calls(page, "runtime_log_since")).length;
  let n = await count();
  await page.clock.runFor(2000);
  await page.waitForTimeout(30);
  assert.equal(await count(), n + 1);
  assert.deepEqual((await calls(page, "runtime_log_since")).at(-1).args, { id: "rt_b", after: 1 });
  await page.locator("#logClose").click();
  n = await count();
  await page.clock.runFor(4100);
  await page.waitForTimeout(30);
  assert.equal(await count(), n, "no log request after closing");
  await page.close();
});

test("a failure opening the logs shows 'logs failed' in the banner", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await mock(page, "m.failNext('runtime_log_since', 'boom')");
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => document.getElementById("err").textContent === "logs failed: boom");
  await page.close();
});

test("opening the logs never shows what the panel held for another runtime", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await mock(page, "m.setLogs('rt_a', ['alpha says hello'])");
  await refreshNow(page);
  await button(page, "rt_a", "logs").click();
  await waitFor(page, () => [...document.querySelectorAll("#logContent .log-text")].map((e) => e.textContent).join("\n") === "alpha says hello");
  await page.keyboard.press("Escape");
  await mock(page, "m.failNext('runtime_log_since', 'slow keyring')");
  await button(page, "rt_b", "logs").click();
  await waitFor(page, () => document.getElementById("err").textContent === "logs failed: slow keyring");
  assert.equal(await page.evaluate(() => document.getElementById("logContent").textContent), "");
  await page.close();
});

test("checks show ✓ and ✕ with escaped details, survive a rebuild, can be dismissed and rerun", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await mock(page, "m.setDoctor([{label: 'Credential stored', ok: false, detail: 'missing — paste a connect code to store it'}, {label: 'Claude CLI found', ok: true, detail: '/usr/bin/claude <b>&amp;</b>'}])");
  await button(page, "rt_a", "check").click();
  await waitFor(page, () => document.querySelectorAll("#checks_rt_a .chk").length === 2);
  const rows = await page.evaluate(() => [...document.querySelectorAll("#checks_rt_a .chk")].map((r) => [r.className, r.querySelector(".mark").textContent, r.querySelector("b").textContent, r.querySelector(".detail").textContent]));
  assert.deepEqual(rows, [
    ["chk bad", "✕", "Credential stored", "missing — paste a connect code to store it"],
    ["chk ok", "✓", "Claude CLI found", "/usr/bin/claude <b>&amp;</b>"],
  ]);
  assert.equal(await page.locator("#checks_rt_a .checks-title").textContent(), "Readiness checks");
  const dismiss = page.locator('#checks_rt_a [data-action="dismiss-checks"]');
  assert.equal(await dismiss.getAttribute("aria-label"), "Dismiss checks");
  assert.equal(await dismiss.getAttribute("title"), "Dismiss");

  // a status change rebuilds the card; the result comes back
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 9, activity: 'idle'})");
  await refreshNow(page);
  assert.equal(await page.locator("#checks_rt_a .chk").count(), 2);

  // running again replaces it
  await mock(page, "m.setDoctor([{label: 'Only', ok: true, detail: 'fine'}])");
  await button(page, "rt_a", "check").click();
  await waitFor(page, () => document.querySelectorAll("#checks_rt_a .chk").length === 1);

  await page.locator('#checks_rt_a [data-action="dismiss-checks"]').click();
  assert.equal(await page.locator("#checks_rt_a").innerHTML(), "");
  await mock(page, "m.setStatus('rt_a', {state: 'stopped'})");
  await refreshNow(page);
  assert.equal(await page.locator("#checks_rt_a").innerHTML(), "");
  noProblems(problems);
  await page.close();
});

test("a doctor failure shows in the checks box and keeps the stored result for later rebuilds", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await button(page, "rt_a", "check").click();
  await waitFor(page, () => document.querySelectorAll("#checks_rt_a .chk").length > 0);
  await mock(page, "m.failNext('runtime_doctor', 'runtime <not> found')");
  await button(page, "rt_a", "check").click();
  await waitFor(page, () => document.querySelector("#checks_rt_a .chk-error"));
  assert.equal(await text(page, "#checks_rt_a .chk-error"), "runtime <not> found");
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 9, activity: 'idle'})");
  await refreshNow(page);
  assert.ok(await page.locator("#checks_rt_a .chk").count() > 0);
  await page.close();
});

test("the checks box shows 'Checking…' while the checks run; removal drops the stored result", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await page.evaluate(() => {
    const m = window.__REDURI_MOCK__;
    m.setDoctor([{ label: "Slow", ok: true, detail: "done" }]);
  });
  const checking = page.evaluate(() => new Promise((resolve) => {
    const box = document.getElementById("checks_rt_a");
    new MutationObserver(() => { if (box.textContent === "Checking…") resolve(true); }).observe(box, { childList: true, subtree: true });
  }));
  await button(page, "rt_a", "check").click();
  assert.equal(await checking, true);
  await waitFor(page, () => document.querySelectorAll("#checks_rt_a .chk").length === 1);
  await button(page, "rt_a", "remove").click();
  await button(page, "rt_a", "remove").click();
  await waitFor(page, () => !document.getElementById("checks_rt_a"));
  await addRuntime(page);
  await refreshNow(page);
  assert.equal(await page.locator("#checks_rt_a").innerHTML(), "");
  await page.close();
});
