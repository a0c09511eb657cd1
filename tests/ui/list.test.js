// The frame, the runtime cards, their actions and the error banner, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, card, button, waitFor, noProblems, contrastOf, axeViolations } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

test("with no runtime the introduction shows and the list and summary are hidden", async () => {
  const { page, problems } = await openPage(env);
  await page.locator("#hero").waitFor();
  assert.equal(await page.locator("#listWrap").isHidden(), true);
  assert.equal(await page.locator("#summary").isHidden(), true);
  assert.match(await text(page, "#hero"), /Bring your Claude, Codex, or Cursor\s+to the board/);
  assert.equal(await page.title(), "Vornako Reduri");
  assert.equal(await page.locator("#refresh").getAttribute("title"), "Refresh");
  noProblems(problems);
  await page.close();
});

test("the demo shows two sample runtimes with their status and the summary", async () => {
  const { page, problems } = await openPage(env, "?demo");
  await waitFor(page, () => document.querySelectorAll(".rt").length === 2);
  assert.equal(await text(page, "#summary"), "2 runtimes · 1 running");
  assert.equal(await text(page, "#listCount"), "2 connected");
  assert.equal(await page.locator("#hero").isHidden(), true);
  assert.match(await text(page, '.rt[data-id="rt_demo1"] .status-text'), /^running · pid \d+$/);
  assert.equal(await page.locator('.rt[data-id="rt_demo1"] .dot').getAttribute("class"), "dot running");
  assert.equal(await text(page, '.rt[data-id="rt_demo2"] .status-text'), "stopped");
  assert.match(await text(page, '.rt[data-id="rt_demo1"] .rt-meta'), / · 1 repo\(s\)$/);
  noProblems(problems);
  await page.close();
});

test("one runtime with nothing running gives '1 runtime · 0 running'", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  assert.equal(await text(page, "#summary"), "1 runtime · 0 running");
  assert.equal(await text(page, '.rt[data-id="rt_a"] .rt-meta'), "https://board.example.com · abc123def");
  await page.close();
});

test("a refresh that changes nothing touches no element, and a change rebuilds only its card", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { id: "rt_a" });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 10, activity: 'idle'})");
  await refreshNow(page);
  await page.evaluate(() => {
    window.__mutations = [];
    window.__cardB = document.querySelector('.rt[data-id="rt_b"]');
    new MutationObserver((records) => window.__mutations.push(...records.map((r) => r.target.closest?.(".rt")?.dataset.id ?? r.target.id ?? "?")))
      .observe(document.getElementById("page"), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await refreshNow(page);
  await refreshNow(page);
  assert.deepEqual(await page.evaluate(() => window.__mutations), []);

  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 10, activity: 'executing'})");
  await refreshNow(page);
  const touched = await page.evaluate(() => [...new Set(window.__mutations)]);
  assert.deepEqual(touched, ["rt_a"]);
  assert.equal(await page.evaluate(() => document.querySelector('.rt[data-id="rt_b"]') === window.__cardB), true);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .act.executing'), "⚡ executing");
  noProblems(problems);
  await page.close();
});

test("status text, dot classes, restarts and the errored tail", async () => {
  const { page } = await openPage(env);
  await addRuntime(page, { id: "r1", name: "One" });
  await addRuntime(page, { id: "r2", name: "Two", engine: "grok" });
  await addRuntime(page, { id: "r3", name: "Three", engine: "codex" });
  await addRuntime(page, { id: "r4", name: "Four" });
  await mock(page, "m.setStatus('r1', {state: 'restarting: spawn failed: No such file', kind: 'restarting', restarts: 1})");
  await mock(page, "m.setStatus('r2', {state: 'errored: gave up after 5 rapid failures — check logs', kind: 'errored', restarts: 2})");
  await mock(page, "m.setLogs('r2', ['l1', 'l2', 'l3', '<b>l4</b>', 'l5', 'boom'])");
  await mock(page, "m.setStatus('r3', {state: 'running', pid: 77, restarts: 3, activity: 'idle'})");
  await mock(page, "m.setStatus('r4', {state: 'weird'})");
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="r1"] .status-text'), "restarting: spawn failed: No such file · 1 restart");
  assert.equal(await page.locator('.rt[data-id="r1"] .dot').getAttribute("class"), "dot restarting");
  assert.equal(await text(page, '.rt[data-id="r2"] .status-text'), "errored: gave up after 5 rapid failures — check logs · 2 restarts");
  assert.equal(await page.locator('.rt[data-id="r2"] .dot').getAttribute("class"), "dot errored");
  assert.equal(await text(page, '.rt[data-id="r2"] .rt-badge.err'), "errored");
  assert.equal(await page.locator('.rt[data-id="r2"] .err-tail').textContent(), "l3\n<b>l4</b>\nl5\nboom");
  assert.equal(await text(page, '.rt[data-id="r3"] .status-text'), "running · pid 77 · 3 restarts");
  assert.equal(await text(page, '.rt[data-id="r3"] .act'), "idle");
  assert.equal(await page.locator('.rt[data-id="r4"] .dot').getAttribute("class"), "dot weird");
  assert.equal(await page.locator('.rt[data-id="r1"] .rt-badge.err').count(), 0);
  assert.equal(await page.locator('.rt[data-id="r2"] .rt-badge.grok').count(), 1);

  // A failed log request keeps the previous tail; a state that is no longer errored drops it.
  await mock(page, "m.failNext('runtime_logs', 'nope')");
  await mock(page, "m.appendLog('r2', 'newer')");
  await refreshNow(page);
  assert.equal(await page.locator('.rt[data-id="r2"] .err-tail').textContent(), "l3\n<b>l4</b>\nl5\nboom");
  await mock(page, "m.setStatus('r2', {state: 'stopped'})");
  await refreshNow(page);
  assert.equal(await page.locator('.rt[data-id="r2"] .err-tail').count(), 0);
  await page.close();
});

test("profile values are escaped for markup", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { name: `<img src=x onerror="alert(1)">&'`, runtime_id: "<i>r</i>" });
  await refreshNow(page);
  assert.equal(await text(page, ".rt-name"), `<img src=x onerror="alert(1)">&'`);
  assert.equal(await page.locator(".rt img, .rt i").count(), 0);
  noProblems(problems);
  await page.close();
});

test("remove asks for confirmation inside the card, moves, cancels and expires", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page, { id: "rt_a" });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await refreshNow(page);
  await button(page, "rt_a", "remove").click();
  assert.equal(await text(page, '.rt[data-id="rt_a"] .btn.danger'), "Confirm remove");
  assert.equal(await card(page, "rt_a").locator('[data-action="cancel-remove"]').innerText(), "Cancel");
  // the focus stays on the remove action, now "Confirm remove"
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Confirm remove");

  await button(page, "rt_b", "remove").click();
  assert.equal(await card(page, "rt_a").locator(".btn.danger").count(), 0);
  assert.equal(await card(page, "rt_b").locator(".btn.danger").count(), 1);

  await card(page, "rt_b").locator('[data-action="cancel-remove"]').click();
  assert.equal(await page.locator(".rt .btn.danger").count(), 0);

  // While it measures the wait, the page's time moves only when the test moves it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await button(page, "rt_a", "remove").click();
  await page.clock.runFor(4900);
  assert.equal(await page.locator(".rt .btn.danger").count(), 1);
  assert.equal(await text(page, "#announcer"), "Press again to remove “Alpha”");
  await page.clock.runFor(200);
  assert.equal(await page.locator(".rt .btn.danger").count(), 0);
  assert.equal(await text(page, "#announcer"), "Removal of “Alpha” not confirmed");
  await page.clock.resume(); // the clock is the browser context's: later pages need time to flow

  await button(page, "rt_a", "remove").click();
  await button(page, "rt_a", "remove").click();
  await waitFor(page, () => !document.querySelector('.rt[data-id="rt_a"]'));
  assert.deepEqual((await calls(page, "remove_runtime")).map((c) => c.args), [{ id: "rt_a" }]);
  assert.equal(await text(page, "#summary"), "1 runtime · 0 running");
  await page.close();
});

test("a confirmed removal moves the focus to the next card, else the previous one, else the heading, and says so", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { id: "rt_a", name: "Alpha" });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await addRuntime(page, { id: "rt_c", name: "Gamma" });
  await refreshNow(page);
  const cases = [
    ["rt_b", "name_rt_c", "Runtime “Beta” removed"],
    ["rt_c", "name_rt_a", "Runtime “Gamma” removed"],
    ["rt_a", "heroTitle", "Runtime “Alpha” removed"],
  ];
  for (const [id, focused, said] of cases) {
    await button(page, id, "remove").focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await waitFor(page, (t) => document.getElementById("announcer").textContent === t, said);
    assert.equal(await page.evaluate(() => document.activeElement.id), focused, "after removing " + id);
  }
  noProblems(problems);
  await page.close();
});

test("the error banner stays while the pointer is over it or the focus inside it; its close button hides it", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page);
  await refreshNow(page);
  const fail = async () => {
    await mock(page, "m.failNext('start_runtime', 'spawn failed')");
    await button(page, "rt_a", "start").click();
    await page.locator("#err").waitFor();
  };
  await fail();
  await page.locator("#err").hover();
  await page.clock.runFor(10000);
  assert.equal(await page.locator("#err").isVisible(), true, "kept while hovered");
  await page.mouse.move(5, 600);
  await page.clock.runFor(5900);
  assert.equal(await page.locator("#err").isVisible(), true, "6 s more once the pointer left");
  await page.clock.runFor(200);
  assert.equal(await page.locator("#err").isHidden(), true);

  await fail();
  await page.locator("#errClose").focus();
  await page.clock.runFor(10000);
  assert.equal(await text(page, "#err"), "start failed: spawn failed", "kept while focused");
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#err").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "start", "the focus goes back");
  await page.close();
});

test("start and stop call the core and refresh; a failure shows in the banner, which hides after 6 s", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page);
  await refreshNow(page);
  await button(page, "rt_a", "start").click();
  await waitFor(page, () => document.querySelector('.rt[data-id="rt_a"] .dot.running'));
  assert.equal(await text(page, "#summary"), "1 runtime · 1 running");
  await button(page, "rt_a", "stop").click();
  await waitFor(page, () => document.querySelector('.rt[data-id="rt_a"] .dot.stopped'));

  await mock(page, "m.failNext('start_runtime', 'spawn failed: No such file or directory (os error 2)')");
  // From here on the page's time moves only when the test moves it, however slow the machine.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await button(page, "rt_a", "start").click();
  await page.clock.runFor(10);
  await page.locator("#err").waitFor();
  assert.equal(await text(page, "#err"), "start failed: spawn failed: No such file or directory (os error 2)");
  await page.clock.runFor(5890);
  assert.equal(await page.locator("#err").isVisible(), true);
  await page.clock.runFor(200);
  assert.equal(await page.locator("#err").isHidden(), true);
  await page.clock.resume(); // the clock is the browser context's: later pages need time to flow
  await page.close();
});

test("an agent at work can stop after its job; while that waits the card says so and Stop now stops at once", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await mock(page, "m.setStatus('rt_a', { state: 'running', pid: 812, activity: 'idle' })");
  await refreshNow(page);
  assert.equal(await button(page, "rt_a", "stop-after-job").count(), 0);
  await mock(page, "m.setStatus('rt_a', { state: 'running', pid: 812, activity: 'executing' })");
  await refreshNow(page);
  assert.equal(await button(page, "rt_a", "stop-after-job").getAttribute("aria-label"), "Stop after job Alpha");
  await button(page, "rt_a", "stop-after-job").click();
  await waitFor(page, () => document.querySelector('.rt[data-id="rt_a"] .after-job'));
  assert.equal(await text(page, '.rt[data-id="rt_a"] .after-job'), "stopping after the current job");
  assert.equal(await text(page, '.rt[data-id="rt_a"] .status-text'), "running · pid 812");
  assert.equal(await button(page, "rt_a", "stop").innerText(), "Stop now");
  assert.equal(await button(page, "rt_a", "stop-after-job").count(), 0);

  await button(page, "rt_a", "stop").click();
  await waitFor(page, () => document.querySelector('.rt[data-id="rt_a"] .dot.stopped'));
  assert.equal(await card(page, "rt_a").locator(".after-job").count(), 0);
  assert.deepEqual((await calls(page, "stop_runtime")).map((c) => c.args), [{ id: "rt_a", after_job: true }, { id: "rt_a" }]);
  noProblems(problems);
  await page.close();
});

test("quitting with agents at work asks: quit now, quit when they are idle, or cancel", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  assert.equal(await page.locator("#quitDialog").isVisible(), false);
  const ask = (count) => page.evaluate((n) => window.Reduri.askQuit(n), count);

  await ask(2);
  assert.equal(await page.locator("#quitDialog").isVisible(), true);
  assert.equal(await text(page, "#quitText"), "2 runtimes are executing jobs.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "quitIdle");
  await page.locator("#quitCancel").click();
  assert.equal(await page.locator("#quitDialog").isVisible(), false);
  await ask(1);
  assert.equal(await text(page, "#quitText"), "1 runtime is executing a job.");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#quitDialog").isVisible(), false);
  assert.deepEqual(await calls(page, "quit_app"), []);

  await ask(1);
  await page.locator("#quitIdle").click();
  await ask(3);
  await page.locator("#quitNow").click();
  await waitFor(page, () => window.__REDURI_MOCK__.calls.filter((c) => c.command === "quit_app").length === 2);
  assert.deepEqual((await calls(page, "quit_app")).map((c) => c.args), [{ when: "when_idle" }, { when: "now" }]);
  assert.equal(await page.locator("#quitDialog").isVisible(), false);

  await mock(page, "m.failNext('quit_app', 'the application is quitting')");
  await ask(1);
  await page.locator("#quitNow").click();
  await page.locator("#err").waitFor();
  assert.equal(await text(page, "#err"), "quit failed: the application is quitting");
  noProblems(problems);
  await page.close();
});

test("when the refresh after a successful action fails, the banner says 'refresh failed' and the action is done", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await refreshNow(page);
  const click = (id, action) => () => button(page, id, action).click();
  const cases = [
    // action, what comes before, the action itself, whether the core did it
    ["start", null, click("rt_a", "start"), "return m.profiles.length === 2"],
    ["stop", null, click("rt_a", "stop"), "return m.profiles.length === 2"],
    ["remove", click("rt_b", "remove"), click("rt_b", "remove"), "return m.profiles.length === 1"],
    ["save", async () => { await click("rt_a", "edit")(); await page.fill("#f_name", "Renamed"); },
      () => page.locator("#save").click(), "return m.profiles[0].name === 'Renamed'"],
  ];
  for (const [action, prepare, act, done] of cases) {
    await refreshNow(page);
    if (prepare) await prepare();
    await mock(page, "m.failNext('list_runtimes', 'list unreadable during ' + args[0])", action);
    await act();
    await waitFor(page, (a) => document.getElementById("err").textContent === "refresh failed: list unreadable during " + a, action);
    assert.equal(await mock(page, done), true, action + " reached the core");
  }
  assert.equal(await page.locator("#drawer").isHidden(), true, "the saved panel closed");
  await page.close();
});

test("the page refreshes every 5 seconds and ignores a failed timed refresh", async () => {
  const { page } = await openPage(env);
  await page.clock.install();
  await page.reload();
  await addRuntime(page);
  const before = (await calls(page, "list_runtimes")).length;
  await page.clock.runFor(5000);
  await waitFor(page, () => document.querySelectorAll(".rt").length === 1);
  assert.equal((await calls(page, "list_runtimes")).length, before + 1);
  await mock(page, "m.failNext('runtime_status', 'bridge down')");
  await page.clock.runFor(5000);
  await page.waitForTimeout(50);
  assert.equal(await page.locator("#err").isHidden(), true);
  assert.equal(await page.locator(".rt").count(), 1);
  await page.close();
});

test("status changes are announced politely", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 5, activity: 'idle'})");
  await refreshNow(page);
  await waitFor(page, () => document.getElementById("announcer").textContent === "Alpha: running");
  assert.equal(await page.locator("#announcer").getAttribute("aria-live"), "polite");
  await page.close();
});

test("with the bridge present the page uses it, shows the load warning and a rejection's plain text", async () => {
  const init = () => {
    const rt = { id: "rt_x", name: "Bridged", base_url: "https://b", runtime_id: "rid", engine: "codex", claude_binary: "", codex_binary: "", grok_binary: "", grok_exec_write_args: "", claude_permission_mode: "bypassPermissions", workdir_root: "", delivery: "", use_cwd: false, inplace: false, allow_dirty: false, repo_mappings: [], poll_interval: 15, poll_max_interval: 60, job_ttl: 3600, github_api_base: "", allowed_callback_hosts: "" };
    window.__bridgeCalls = [];
    window.__REDURI__ = {
      invoke(command, args) {
        window.__bridgeCalls.push(command);
        if (command === "store_load_warning") return Promise.resolve("runtimes.json was damaged — moved aside");
        if (command === "list_runtimes") return Promise.resolve([rt]);
        if (command === "runtime_status") return Promise.resolve([]);
        if (command === "stop_runtime") return Promise.reject("stop task failed: cancelled");
        return Promise.reject("unexpected " + command + JSON.stringify(args));
      },
      dialog: { openFolder: () => Promise.reject("portal unavailable") },
      notify() {},
    };
  };
  const requested = [];
  const onRequest = (request) => requested.push(new URL(request.url()).pathname);
  env.context.on("request", onRequest);
  const { page, problems } = await openPage(env, "", { init });
  await page.locator("#err").waitFor();
  assert.equal(await text(page, "#err"), "runtimes.json was damaged — moved aside");
  await waitFor(page, () => document.querySelectorAll(".rt").length === 1);
  assert.equal(await page.evaluate(() => "__REDURI_MOCK__" in window), false);
  // The mock and its reference scripts stay out of the window that has the bridge.
  env.context.off("request", onRequest);
  const scripts = requested.filter((p) => p.endsWith(".js"));
  assert.ok(scripts.includes("/app.js"), scripts.join(" "));
  assert.deepEqual(scripts.filter((p) => p.startsWith("/mock/")), []);
  assert.deepEqual(await page.evaluate(() => ["ReduriRuntime", "ReduriConnectCode"].filter((name) => name in window)), []);
  assert.equal(await page.evaluate(() => window.__bridgeCalls.filter((c) => c === "store_load_warning").length), 1);
  await button(page, "rt_x", "stop").click();
  await waitFor(page, () => document.getElementById("err").textContent === "stop failed: stop task failed: cancelled");

  await page.locator("#addBtn").click();
  await page.locator("#browseWorkdir").click();
  await waitFor(page, () => document.getElementById("err").textContent === "portal unavailable");
  noProblems(problems);
  await page.close();
});

// Nothing moves at the frame rate: every endless animation is paused and one clock sets them, the
// running pings on one tick and the other signals and decorations on the next, the orbs' drift
// every 2 s. While the window is not active the decorations rest and the running signal goes on.
test("the endless motion steps on one clock and the decorations rest while the window is not active", async () => {
  const init = () => {
    window.__active = true;
    document.hasFocus = () => window.__active;
  };
  const { page } = await openPage(env, "?demo", { init, reducedMotion: false });
  await waitFor(page, () => document.querySelector(".dot.running"));
  const times = () => page.evaluate(() => {
    const endless = document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations === Infinity);
    const timeOf = (selector, pseudo = null) =>
      endless.find((a) => a.effect.target.matches(selector) && a.effect.pseudoElement === pseudo).currentTime;
    return {
      allPaused: endless.every((a) => a.playState === "paused"),
      orb: timeOf(".orb-a"), ring: timeOf(".ring-outer"), ping: timeOf(".dot.running", "::after"),
    };
  });
  const later = async (ms) => { await page.waitForTimeout(ms); return times(); };

  const first = await later(300);
  const active = await later(2300);
  assert.equal(active.allPaused, true);
  for (const name of ["orb", "ring", "ping"]) assert.ok(active[name] > first[name], name + " moves");
  assert.equal(active.orb % 2000, 0);
  assert.equal(active.ping % 250, 0);
  assert.equal(active.ring % 250, 125, "the other signals and decorations take the tick after the pings");

  await page.evaluate(() => { window.__active = false; window.dispatchEvent(new Event("blur")); });
  const restStart = await later(300);
  const rest = await later(2300);
  assert.deepEqual([rest.orb, rest.ring], [restStart.orb, restStart.ring]);
  assert.ok(rest.ping > restStart.ping, "the running signal goes on");

  await page.evaluate(() => { window.__active = true; window.dispatchEvent(new Event("focus")); });
  const again = await later(600);
  assert.ok(again.ring > rest.ring, "the decorations move again");
  await page.close();
});

test("every button has an accessible name and the page works from the keyboard", async () => {
  const { page } = await openPage(env, "?demo");
  await waitFor(page, () => document.querySelectorAll(".rt").length === 2);
  const unnamed = await page.evaluate(() => [...document.querySelectorAll("button")]
    .filter((b) => !(b.getAttribute("aria-label") || b.textContent).trim()).map((b) => b.outerHTML));
  assert.deepEqual(unnamed, []);
  // Each card's buttons say which runtime they act on; what they show stays short.
  const start = page.getByRole("button", { name: "Start Codex sandbox", exact: true });
  assert.equal(await start.innerText(), "Start");
  assert.equal(await page.getByRole("button", { name: "Logs MacBook — Claude", exact: true }).count(), 1);
  assert.deepEqual(await page.locator("h1:visible").allInnerTexts(), ["Your runtimes"]);
  // Keyboard: Tab to a card's Start, activate it with Enter.
  await page.locator('.rt[data-id="rt_demo2"] [data-action="start"]').focus();
  await page.keyboard.press("Enter");
  await waitFor(page, () => document.querySelector('.rt[data-id="rt_demo2"] .dot.running'));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "start", "focus survives the card rebuild");
  await page.close();
});

// One axe-core run in each state of the page, each reached as a person reaches it.
const AXE_STATES = [
  ["empty", "", () => {}],
  ["cards", "?demo", () => {}],
  ["editor", "?demo", (page) => page.locator("#addBtn").click()],
  ["editor with field errors", "?demo", async (page) => {
    await page.locator("#addBtn").click();
    await page.locator("#save").click();
    await page.locator("#f_name[aria-invalid]").waitFor();
  }],
  ["advanced settings", "?demo", async (page) => {
    await button(page, "rt_demo1", "edit").click();
    await waitFor(page, () => document.getElementById("advanced").open);
  }],
  ["logs", "?demo", async (page) => {
    await button(page, "rt_demo1", "logs").click();
    await waitFor(page, () => document.getElementById("logContent").textContent !== "");
  }],
  ["checks", "?demo", async (page) => {
    await button(page, "rt_demo1", "check").click();
    await page.locator(".chk-list").waitFor();
  }],
  ["error banner", "?demo", async (page) => {
    await mock(page, "m.failNext('start_runtime', 'spawn failed')");
    await button(page, "rt_demo2", "start").click();
    await page.locator("#err").waitFor();
  }],
];

for (const [state, query, reach] of AXE_STATES) {
  test(`axe-core finds no WCAG 2.1 A or AA violation: ${state}`, async () => {
    const { page, problems } = await openPage(env, query);
    await waitFor(page, (demo) => document.querySelectorAll(".rt").length === (demo ? 2 : 0) &&
      !document.getElementById(demo ? "listWrap" : "hero").hidden, query !== "");
    await reach(page);
    assert.deepEqual(await axeViolations(page), []);
    noProblems(problems);
    await page.close();
  });
}

// Text that must reach 4.5:1. Under the system's request for more contrast it is measured with the
// brightest glow moved behind it; by default, the information in faint text as the page draws it.
const CARD_TEXT = [
  ["card meta line", '.rt[data-id="rt_demo2"] .rt-meta', { info: true }],
  ["status text", '.rt[data-id="rt_demo2"] .status-text', {}],
  ["primary button", "#addBtn", {}],
];
const PANEL_TEXT = [
  ["credential hint", "#credHint", { info: true }],
  ["workspace folder hint", ".field .muted", { info: true }],
  ["placeholder", "#f_credential", { info: true, placeholder: true }],
  ["save button", "#save", {}],
];

for (const contrast of ["more", "no-preference"]) {
  test(`text contrast reaches 4.5:1 with prefers-contrast: ${contrast}`, async () => {
    const { page } = await openPage(env, "?demo");
    await page.emulateMedia({ contrast });
    await waitFor(page, () => document.querySelectorAll(".rt").length === 2);
    const more = contrast === "more";
    const ratios = {};
    const measure = async ([what, selector, { info, placeholder }]) => {
      if (more || info) ratios[what] = await contrastOf(page, selector, { placeholder, orbBehind: more });
    };
    for (const row of CARD_TEXT) await measure(row);
    await button(page, "rt_demo2", "edit").click();
    await waitFor(page, () => document.getElementById("credHint").textContent === "· not set");
    for (const row of PANEL_TEXT) await measure(row);
    const low = Object.entries(ratios).filter(([, ratio]) => !(ratio >= 4.5));
    assert.deepEqual(low, [], JSON.stringify(ratios));
    assert.equal(Object.keys(ratios).length, more ? 7 : 4);
    await page.close();
  });
}

test("animations are cut to an instant when the system asks for reduced motion", async () => {
  const { page } = await openPage(env, "?demo");
  await waitFor(page, () => document.querySelector(".dot.running"));
  const reduced = await page.evaluate(() => [getComputedStyle(document.querySelector(".dot.running"), "::after").animationDuration,
    getComputedStyle(document.querySelector(".orb-a")).animationDuration]);
  assert.deepEqual(reduced, ["0s", "0s"]);
  await page.emulateMedia({ reducedMotion: "no-preference" });
  const full = await page.evaluate(() => [getComputedStyle(document.querySelector(".dot.running"), "::after").animationDuration,
    getComputedStyle(document.querySelector(".orb-a")).animationDuration]);
  assert.deepEqual(full, ["1.8s", "18s"]);
  await page.close();
});
