// The runtime editor panel, in mock mode.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./harness.js");
const { refreshNow, mock, calls, addRuntime, text, button, waitFor, noProblems } = require("./helpers.js");

let env;
before(async () => { env = await launch(); });
after(async () => { await env.close(); });

const code = (obj) => "tarvel:" + Buffer.from(JSON.stringify(obj)).toString("base64url");
const CODE = { base_url: "https://board.example.com", runtime_id: "9f8e7d6c-5b4a", credential: "cred_secret", engine: "codex" };

async function formState(page) {
  return page.evaluate(() => ({
    title: document.getElementById("drawerTitle").textContent,
    use_cwd: document.getElementById("f_use_cwd").checked,
    inplace: document.getElementById("f_inplace").checked,
    allow_dirty: document.getElementById("f_allow_dirty").checked,
    engine: document.getElementById("f_engine").value,
    active: [...document.querySelectorAll("#engineSeg button.active")].map((b) => b.textContent),
    perm: document.getElementById("f_perm").value,
    delivery: document.getElementById("f_delivery").selectedOptions[0].textContent,
    numbers: ["f_poll", "f_poll_max", "f_ttl"].map((id) => document.getElementById(id).value),
    name: document.getElementById("f_name").value,
    advanced: document.getElementById("advanced").open,
    errs: document.getElementById("formErrs").textContent,
  }));
}

const lastSave = async (page) => (await calls(page, "save_runtime")).at(-1)?.args;

async function openAdd(page) {
  await page.locator("#addBtn").click();
  await page.locator("#drawer").waitFor();
}

async function fillValid(page) {
  await page.fill("#f_name", "Laptop");
  await page.fill("#f_runtime_id", "rid-1");
  await page.locator("#f_use_cwd").uncheck();
  await page.locator("#f_inplace").uncheck();
  await page.locator("#f_allow_dirty").uncheck();
}

test("opening Add runtime shows the defaults, focus inside the dialog", async () => {
  const { page, problems } = await openPage(env);
  await openAdd(page);
  assert.deepEqual(await formState(page), {
    title: "Add a runtime", use_cwd: true, inplace: true, allow_dirty: true, engine: "claude", active: ["Claude"],
    perm: "bypassPermissions", delivery: "runner default", numbers: ["15", "60", "3600"], name: "", advanced: false, errs: "",
  });
  assert.equal(await page.evaluate(() => document.activeElement.id), "f_name");
  assert.equal(await page.locator("#drawer").getAttribute("role"), "dialog");
  assert.equal(await page.locator("#f_base_url").getAttribute("placeholder"), "https://board.tarvel.io");
  noProblems(problems);
  await page.close();
});

test("Paste a connect code focuses the code field 60 ms later", async () => {
  const { page } = await openPage(env);
  await page.locator("#heroPaste").click();
  await waitFor(page, () => document.activeElement.id === "code");
  await page.close();
});

test("saving with 'Use current working dir' on and no folder shows the core's message and stores nothing", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await page.fill("#f_name", "Laptop");
  await page.fill("#f_runtime_id", "rid-1");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  assert.equal(await text(page, "#formErrs"), 'a workspace folder is required when "Use current working dir" is on');
  assert.equal((await calls(page, "save_runtime")).length, 0);
  assert.equal(await page.locator("#drawer").isVisible(), true);
  await page.close();
});

test("several validation messages are joined with ' · '", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  assert.equal(await text(page, "#formErrs"),
    'name is required · runtime id is required · a workspace folder is required when "Use current working dir" is on');
  await page.close();
});

const invalidFields = (page) => page.evaluate(() => [...document.querySelectorAll('[aria-invalid="true"]')]
  .map((el) => el.id + (el.getAttribute("aria-describedby") === "formErrs" ? "" : " (not described by the error line)")));

// A failed save focuses the first field its message names and marks every field it names.
const FAILED_SAVES = [
  ["validation messages", async () => {}, "f_name", ["f_name", "f_runtime_id", "f_workdir", "f_use_cwd"]],
  ["a rejected call", async (page) => {
    await fillValid(page);
    await page.locator("#advanced summary").click();
    await page.fill("#f_poll", "-5");
  }, "f_poll", ["f_poll"]],
  ["a save whose secrets failed", async (page) => {
    await fillValid(page);
    await mock(page, "m.failNext('save_runtime', 'runtime saved, but storing secrets in the keychain failed — openai_api_key: locked')");
  }, "f_openai", ["f_openai"]],
  ["a message naming no field", async (page) => {
    await fillValid(page);
    await mock(page, "m.failNext('validate_runtime', 'bridge down')");
  }, "save", []],
];

for (const [name, prepare, focused, marked] of FAILED_SAVES) {
  test(`a failed save ties its message to the fields it names: ${name}`, async () => {
    const { page } = await openPage(env);
    await openAdd(page);
    await prepare(page);
    await page.locator("#save").click();
    await waitFor(page, () => document.getElementById("formErrs").textContent !== "" && !document.getElementById("save").disabled);
    assert.equal(await page.evaluate(() => document.activeElement.id), focused);
    assert.deepEqual((await invalidFields(page)).sort(), [...marked].sort());
    await page.close();
  });
}

test("a field loses its error mark once it changes, and closing the panel clears every mark", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await page.locator("#save").click();
  await page.locator("#f_name[aria-invalid]").waitFor();
  const before = await text(page, "#formErrs");
  await page.keyboard.type("Laptop");
  page.once("dialog", (d) => d.accept("/home/me/src/app"));
  await page.locator("#browseWorkdir").click();
  await waitFor(page, () => document.getElementById("f_workdir").value !== "");
  await page.locator("#f_use_cwd").uncheck();
  assert.deepEqual(await invalidFields(page), ["f_runtime_id"]);
  assert.equal(await text(page, "#formErrs"), before, "the message itself stays as it was");
  await page.keyboard.press("Escape");
  await openAdd(page);
  assert.deepEqual(await invalidFields(page), []);
  await page.close();
});

test("the first runtime saved from the introduction takes the focus on its card's heading", async () => {
  const { page } = await openPage(env);
  await page.locator("#heroAdd").click();
  await fillValid(page);
  await page.locator("#save").click();
  await waitFor(page, () => document.activeElement.classList.contains("rt-name"));
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Laptop");
  assert.equal(await page.locator("#hero").isHidden(), true);
  await page.close();
});

test("a valid connect code fills the connection, selects its engine and names the runtime", async () => {
  const { page, problems } = await openPage(env);
  await openAdd(page);
  await page.fill("#code", "  " + code(CODE).replace(/(.{20})/g, "$1\n") + "  ");
  await page.locator("#applyCode").click();
  await waitFor(page, () => document.getElementById("f_runtime_id").value !== "");
  const s = await page.evaluate(() => ["f_base_url", "f_runtime_id", "f_credential", "f_engine", "f_name"].map((id) => document.getElementById(id).value));
  assert.deepEqual(s, [CODE.base_url, CODE.runtime_id, CODE.credential, "codex", "Runtime 9f8e7d"]);
  assert.deepEqual((await formState(page)).active, ["Codex"]);

  // an existing name is kept; a code without engine leaves the engine
  await page.fill("#f_name", "Mine");
  await page.locator('#engineSeg button[data-v="grok"]').click();
  const { engine, ...noEngine } = CODE;
  await page.fill("#code", code({ ...noEngine, runtime_id: "zzz" }));
  await page.locator("#code").press("Enter");
  await waitFor(page, () => document.getElementById("f_runtime_id").value === "zzz");
  assert.equal(await page.inputValue("#f_name"), "Mine");
  assert.equal(await page.inputValue("#f_engine"), "grok");
  noProblems(problems);
  await page.close();
});

test("a bad connect code shows the decoder's message, and a good one clears it", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  for (const [input, message] of [
    ["Tarvel:abc", "not a Tarvel connect code"],
    ["tarvel:", "malformed connect code"],
    [code({ ...CODE, credential: "" }), "connect code is missing required fields"],
  ]) {
    await page.fill("#code", input);
    await page.locator("#applyCode").click();
    await waitFor(page, (m) => document.getElementById("formErrs").textContent === m, message);
  }
  await page.fill("#code", code(CODE));
  await page.locator("#applyCode").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent === "");
  await page.close();
});

test("numbers, base URL default, trimming and repository rows as saved", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await fillValid(page);
  await page.fill("#f_name", "  Spaced  ");
  await page.locator("#advanced summary").click();
  await page.fill("#f_poll", "0");
  await page.fill("#f_poll_max", "");
  await page.fill("#f_ttl", "20");
  for (let i = 0; i < 3; i++) await page.locator("#addRepo").click();
  const rows = page.locator("#repoRows .repo-row");
  await rows.nth(0).locator(".rm-subdir").fill("only-subdir");
  await rows.nth(1).locator(".rm-path").fill(" /src/app ");
  await rows.nth(2).locator(".rm-name").fill("acme/web");
  await rows.nth(2).locator(".rm-path").fill("/src/web");
  await rows.nth(2).locator(".rm-subdir").fill("pkg");
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const { rt, credential, secrets } = await lastSave(page);
  assert.equal(rt.name, "Spaced");
  assert.equal(rt.base_url, "https://board.tarvel.io");
  assert.deepEqual([rt.poll_interval, rt.poll_max_interval, rt.job_ttl], [15, 60, 20]);
  assert.deepEqual(rt.repo_mappings, [{ full_name: "", path: "/src/app", subdir: "" }, { full_name: "acme/web", path: "/src/web", subdir: "pkg" }]);
  assert.match(rt.id, /^rt_[0-9a-z]{1,8}$/);
  assert.equal(credential, null);
  assert.equal(secrets, null);
  await waitFor(page, () => document.querySelectorAll(".rt").length === 1);
  await page.close();
});

test("a negative poll interval is rejected by the core and shown in the error line", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await fillValid(page);
  await page.locator("#advanced summary").click();
  await page.fill("#f_poll", "-5");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  assert.match(await text(page, "#formErrs"), /^invalid args `rt` for command `validate_runtime`: .*poll_interval/);
  assert.equal((await calls(page, "save_runtime")).length, 0);
  await page.close();
});

test("secrets go as typed; empty fields are null or left out", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await fillValid(page);
  await page.fill("#f_credential", " tok ");
  await page.locator("#advanced summary").click();
  await page.fill("#f_openai", "sk-1");
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const { credential, secrets } = await lastSave(page);
  assert.equal(credential, " tok ");
  assert.deepEqual(secrets, { openai_api_key: "sk-1" });
  await page.close();
});

test("editing fills the form, shows the secret hints and keeps the id; a failed save keeps the panel", async () => {
  const { page } = await openPage(env);
  await addRuntime(page, {
    engine: "grok", delivery: "patch", use_cwd: true, inplace: false, workdir_root: "/w", poll_interval: 30, claude_permission_mode: "acceptEdits",
    repo_mappings: [{ full_name: "o/r", path: "/p", subdir: "s" }],
  });
  await mock(page, "m.setSecret('rt_a', 'credential', 'x'); m.setSecret('rt_a', 'xai_api_key', 'k')");
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  const s = await formState(page);
  assert.equal(s.title, "Edit runtime");
  assert.deepEqual([s.engine, s.perm, s.delivery, s.use_cwd, s.inplace, s.numbers[0], s.advanced], ["grok", "acceptEdits", "patch", true, false, "30", true]);
  assert.equal(await text(page, "#credHint"), "· stored, blank keeps it");
  assert.equal(await page.locator("#xaiHint").textContent(), "· stored");
  assert.equal(await page.locator("#openaiHint").textContent(), "");
  assert.equal(await page.inputValue("#f_credential"), "");
  assert.equal(await page.locator("#repoRows .repo-row").count(), 1);

  await mock(page, "m.failNext('save_runtime', 'runtime saved, but storing secrets in the keychain failed — credential: locked')");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  assert.equal(await text(page, "#formErrs"), "runtime saved, but storing secrets in the keychain failed — credential: locked");
  assert.equal(await page.inputValue("#f_workdir"), "/w");

  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const { rt, credential } = await lastSave(page);
  assert.equal(rt.id, "rt_a");
  assert.equal(credential, null);
  await page.close();
});

test("after a save that stored the new profile but not its secrets, Save again edits it instead of adding another", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await fillValid(page);
  await page.fill("#f_credential", "tok");
  await mock(page, "m.failSecretsNext('credential: locked')");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("drawerTitle").textContent === "Edit runtime");
  assert.equal(await text(page, "#formErrs"), "runtime saved, but storing secrets in the keychain failed — credential: locked");
  assert.equal(await page.locator("#drawer").isVisible(), true);
  assert.equal(await page.locator(".rt").count(), 1, "the list shows the stored profile");

  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const saves = await calls(page, "save_runtime");
  assert.equal(saves.length, 2);
  assert.equal(saves[1].args.rt.id, saves[0].args.rt.id);
  assert.deepEqual(await mock(page, "return m.profiles.map((p) => p.name)"), ["Laptop"]);
  assert.equal(await mock(page, "return m.getSecret(args[0], 'credential')", saves[0].args.rt.id), "tok");
  await page.close();
});

test("a save that fails and stores nothing keeps the panel adding", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  await fillValid(page);
  await mock(page, "m.failNext('save_runtime', 'could not write runtimes.json: disk full')");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  await refreshNow(page);
  assert.equal(await text(page, "#drawerTitle"), "Add a runtime");
  assert.equal(await page.evaluate(() => document.getElementById("drawer").dataset.id), "");
  await page.close();
});

test("a runtime without a stored credential shows '· not set'", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent === "· not set");
  await page.close();
});

test("a keyring that does not answer is reported, not shown as nothing stored", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await mock(page, "m.setKeyringError('credential: the keyring did not answer')");
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  assert.equal(await text(page, "#credHint"), "· keyring unavailable");
  assert.equal(await page.locator("#xaiHint").textContent(), "· keyring unavailable");
  assert.match(await text(page, "#errText"), /keyring: credential: the keyring did not answer/);
  await page.close();
});

test("saving a running runtime marks its card for a restart until it is started or stopped", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 3, activity: 'idle'})");
  await refreshNow(page);
  for (const action of ["restart", "start", "stop"]) {
    await button(page, "rt_a", "edit").click();
    await waitFor(page, () => document.getElementById("credHint").textContent !== "");
    await page.locator("#save").click();
    await waitFor(page, () => document.querySelector('.rt[data-id="rt_a"] .restart-hint'));
    assert.match(await text(page, '.rt[data-id="rt_a"] .restart-hint'), /^Saved — restart to apply\s*Restart$/);
    const target = action === "restart" ? page.locator('.rt[data-id="rt_a"] .restart-hint button') : button(page, "rt_a", action);
    await target.click();
    await waitFor(page, () => !document.querySelector('.rt[data-id="rt_a"] .restart-hint'));
    await mock(page, "m.setStatus('rt_a', {state: 'running', pid: 3, activity: 'idle'})");
    await refreshNow(page);
  }
  await page.close();
});

test("editing a runtime removed in the meantime opens nothing; a failure shows 'edit failed'", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await page.evaluate(() => window.__REDURI_MOCK__.profiles.splice(0));
  await button(page, "rt_a", "edit").click();
  await page.waitForTimeout(100);
  assert.equal(await page.locator("#drawer").isHidden(), true);
  await mock(page, "m.failNext('list_runtimes', 'store locked')");
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("err").textContent === "edit failed: store locked");
  await page.close();
});

test("Escape closes the editor and resets it; focus returns to the opener; Tab stays inside", async () => {
  const { page } = await openPage(env);
  await addRuntime(page);
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.getElementById("drawer").contains(document.activeElement)), true);
  }
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.getElementById("drawer").contains(document.activeElement)), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#drawer").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "edit");
  await page.locator("#addBtn").click();
  const s = await formState(page);
  assert.deepEqual([s.title, s.name, s.engine, s.advanced], ["Add a runtime", "", "claude", false]);
  assert.equal(await page.locator("#repoRows .repo-row").count(), 0);
  await page.locator("#scrim").click({ position: { x: 10, y: 300 } });
  assert.equal(await page.locator("#drawer").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "addBtn");
  await page.close();
});

test("the folder is chosen through the prompt in mock mode; cancel keeps it; clear empties it", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  page.once("dialog", (d) => { assert.equal(d.message(), "Workspace folder path"); d.accept("/home/me/src/app"); });
  await page.locator("#browseWorkdir").click();
  await waitFor(page, () => document.getElementById("f_workdir").value === "/home/me/src/app");
  page.once("dialog", (d) => d.dismiss());
  await page.locator("#browseWorkdir").click();
  await page.waitForTimeout(50);
  assert.equal(await page.inputValue("#f_workdir"), "/home/me/src/app");
  assert.equal(await page.locator("#f_workdir").getAttribute("readonly"), "");
  await page.locator("#clearWorkdir").click();
  assert.equal(await page.inputValue("#f_workdir"), "");
  await page.close();
});

test("the unsaved input goes to the application after a pause in typing, and is dropped when the panel closes", async () => {
  const { page, problems } = await openPage(env);
  const lastDraft = async () => (await calls(page, "keep_editor_draft")).at(-1)?.args.draft;
  await openAdd(page);
  await page.fill("#f_name", "Laptop");
  await page.fill("#f_credential", "cred_typed");
  await page.locator('#engineSeg button[data-v="codex"]').click();
  await page.locator("#f_name").focus();
  await waitFor(page, () => window.__REDURI_MOCK__.calls.filter((c) => c.command === "keep_editor_draft").at(-1)?.args.draft.fields.f_engine === "codex");
  const draft = await lastDraft();
  assert.deepEqual([draft.id, draft.title, draft.fields.f_name, draft.fields.f_credential, draft.fields.f_engine, draft.fields.f_use_cwd],
    ["", "Add a runtime", "Laptop", "cred_typed", "codex", true]);

  await page.keyboard.press("Escape");
  await waitFor(page, () => window.__REDURI_MOCK__.calls.filter((c) => c.command === "keep_editor_draft").at(-1).args.draft === null);
  assert.equal(await page.evaluate(() => window.Reduri.invoke("editor_draft")), null);
  noProblems(problems);
  await page.close();
});

test("a draft opens the editor as it was left: fields, repositories, the edited runtime's hints and the focus", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await mock(page, "m.setSecret('rt_a', 'credential', 'x')");
  await page.evaluate(() => window.Reduri.restoreDraft({
    id: "rt_a", title: "Edit runtime", advanced: true, focused: "f_workdir",
    fields: {
      f_name: "Alpha renamed", f_runtime_id: "abc123def", f_engine: "grok", f_perm: "somethingNew", f_use_cwd: false, f_inplace: false,
      f_allow_dirty: false, f_poll: "45", f_xai: "xai-typed", nowhere: "x",
    },
    repos: [["o/r", "/p", "s"]],
  }));
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  const s = await formState(page);
  assert.deepEqual([s.title, s.name, s.engine, s.active, s.perm, s.use_cwd, s.inplace, s.numbers[0], s.advanced],
    ["Edit runtime", "Alpha renamed", "grok", ["Grok"], "somethingNew", false, false, "45", true]);
  assert.equal(await page.inputValue("#f_xai"), "xai-typed");
  assert.equal(await text(page, "#credHint"), "· stored, blank keeps it");
  assert.equal(await page.locator("#repoRows .repo-row .rm-path").inputValue(), "/p");
  assert.equal(await page.evaluate(() => document.activeElement.id), "f_workdir");

  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const { rt, secrets } = await lastSave(page);
  assert.deepEqual([rt.id, rt.name, rt.engine, rt.repo_mappings], ["rt_a", "Alpha renamed", "grok", [{ full_name: "o/r", path: "/p", subdir: "s" }]]);
  assert.deepEqual(secrets, { xai_api_key: "xai-typed" });
  noProblems(problems);
  await page.close();
});

test("a connect link asks before it replaces input not yet saved, and replaces an untouched or closed panel at once", async () => {
  const { page, problems } = await openPage(env);
  const openLink = (c) => page.evaluate((x) => window.Reduri.openConnectLink(x), c);
  const asked = () => page.locator("#linkDialog").isVisible();
  const other = code({ ...CODE, runtime_id: "0a1b2c3d" });

  await openAdd(page);
  await openLink(code(CODE));
  assert.equal(await asked(), false, "an untouched panel is replaced at once");
  assert.equal(await page.inputValue("#f_runtime_id"), CODE.runtime_id);

  await page.fill("#f_name", "Laptop");
  await openLink(other);
  await openLink(code({ ...CODE, runtime_id: "ffee" }));  // comes while the question is open
  assert.equal(await asked(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "linkKeep");
  await page.keyboard.press("Escape");
  assert.equal(await asked(), false);
  assert.equal(await page.locator("#drawer").isVisible(), true, "Escape answers the question, the panel stays");
  assert.deepEqual([await page.inputValue("#f_name"), await page.inputValue("#f_runtime_id")], ["Laptop", CODE.runtime_id]);

  await openLink(other);
  await page.locator("#linkKeep").click();
  assert.deepEqual([await page.inputValue("#f_name"), await page.inputValue("#f_runtime_id")], ["Laptop", CODE.runtime_id]);
  await waitFor(page, () => window.__REDURI_MOCK__.calls.filter((c) => c.command === "keep_editor_draft").at(-1)?.args.draft?.fields.f_name === "Laptop");

  await openLink(other);
  await openLink(code({ ...CODE, runtime_id: "ffee" }));
  await page.locator("#linkReplace").click();
  await waitFor(page, () => document.getElementById("f_runtime_id").value === "ffee");
  assert.equal(await page.inputValue("#f_name"), "Runtime ffee", "the last link that came is opened");
  assert.equal(await asked(), false);

  await page.keyboard.press("Escape");
  await page.locator("#drawer").waitFor({ state: "hidden" });
  await openLink(other);
  assert.equal(await asked(), false, "a closed panel holds nothing");
  assert.equal(await page.inputValue("#f_runtime_id"), "0a1b2c3d");

  await page.evaluate(() => window.Reduri.restoreDraft({ id: "", title: "Add a runtime", fields: { f_name: "Kept" } }));
  await openLink(code(CODE));
  assert.equal(await asked(), true, "a draft that came back is input not yet saved");
  noProblems(problems);
  await page.close();
});

test("the advanced section sets, shows and clears limits, and names those that cannot apply here", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await mock(page, "m.setMissingControllers(['memory'])");
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  assert.deepEqual(await page.evaluate(() => ["f_mem", "f_cpus", "f_tasks"].map((id) => document.getElementById(id).value)), ["", "", ""]);
  assert.equal(await page.locator("#limitsNotApplied").isHidden(), true);

  // A size the core refuses keeps the panel open with its message.
  await page.fill("#f_mem", "lots");
  await page.locator("#save").click();
  await waitFor(page, () => document.getElementById("formErrs").textContent !== "");
  assert.equal(await text(page, "#formErrs"), "memory limit must be a size such as 4G or 512M: lots");

  await page.fill("#f_mem", "4G");
  await page.fill("#f_tasks", "512");
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  assert.deepEqual((await calls(page, "set_runtime_limits")).at(-1).args, { id: "rt_a", memory: "4G", cpus: null, tasks: 512 });

  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("f_mem").value !== "");
  assert.deepEqual(await page.evaluate(() => ["f_mem", "f_cpus", "f_tasks"].map((id) => document.getElementById(id).value)), ["4G", "", "512"]);
  assert.equal(await text(page, "#limitsNotApplied"), "memory limit not applied: the memory controller is not available to the runs' cgroup");

  // Saving without touching the limits writes none; clearing one sends null.
  const before = (await calls(page, "set_runtime_limits")).length;
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  assert.equal((await calls(page, "set_runtime_limits")).length, before);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("f_mem").value !== "");
  await page.fill("#f_mem", "");
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  assert.deepEqual((await calls(page, "set_runtime_limits")).at(-1).args, { id: "rt_a", memory: null, cpus: null, tasks: 512 });
  noProblems(problems);
  await page.close();
});

test("a new runtime's advanced section is collapsed and its limits empty", async () => {
  const { page } = await openPage(env);
  await openAdd(page);
  assert.equal((await formState(page)).advanced, false);
  assert.deepEqual(await page.evaluate(() => ["f_mem", "f_cpus", "f_tasks"].map((id) => document.getElementById(id).value)), ["", "", ""]);
  await fillValid(page);
  await page.locator("#advanced summary").click();
  await page.fill("#f_cpus", "1.5");
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  const saved = (await calls(page, "set_runtime_limits")).at(-1).args;
  assert.deepEqual({ ...saved, id: undefined }, { id: undefined, memory: null, cpus: 1.5, tasks: null });
  assert.equal(saved.id, (await lastSave(page)).rt.id);
  await page.close();
});

test("the advanced section confines the runtime, lists its extra writable folders and says why it cannot", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page, { workdir_root: "/home/me/src/app", use_cwd: true });
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  await refreshNow(page);
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("credHint").textContent !== "");
  assert.equal(await page.locator("#f_confined").isChecked(), false);
  assert.equal(await page.locator("#confineReason").isHidden(), true);
  if (!(await page.evaluate(() => document.getElementById("advanced").open))) await page.locator("#advanced summary").click();
  await page.locator("#f_confined").check();
  for (const folder of ["/data/cache", "/data/models"]) {
    page.once("dialog", (d) => d.accept(folder));
    await page.locator("#addWritable").click();
    await waitFor(page, (f) => document.getElementById("alsoWritable").textContent.includes(f), folder);
  }
  await page.getByRole("button", { name: "Remove /data/cache" }).click();
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  assert.deepEqual((await calls(page, "set_runtime_confinement")).at(-1).args, { id: "rt_a", on: true, allow: ["/data/models"] });

  // Opened again, it shows what was kept; saving untouched writes nothing.
  await button(page, "rt_a", "edit").click();
  await waitFor(page, () => document.getElementById("alsoWritable").textContent.includes("/data/models"));
  assert.equal(await page.locator("#f_confined").isChecked(), true);
  const before = (await calls(page, "set_runtime_confinement")).length;
  await page.locator("#save").click();
  await page.locator("#drawer").waitFor({ state: "hidden" });
  assert.equal((await calls(page, "set_runtime_confinement")).length, before);

  // A runtime without a workspace folder cannot be confined, and the editor says so.
  await button(page, "rt_b", "edit").click();
  await waitFor(page, () => !document.getElementById("confineReason").hidden);
  assert.match(await page.locator("#confineReason").textContent(), /no workspace folder, so it cannot be confined/);
  noProblems(problems);
  await page.close();
});

test("the card says when a run is not confined and shows the hint of a refused write as text", async () => {
  const { page, problems } = await openPage(env);
  await addRuntime(page);
  await addRuntime(page, { id: "rt_b", name: "Beta" });
  const hint = "a write to /home/me/<b>x</b> was refused: this runtime is confined — add it under Also writable";
  await mock(page, "m.setStatus('rt_a', { state: 'running', pid: 7, confined: true, confinement_hint: args[0] })", hint);
  await mock(page, "m.setStatus('rt_b', { state: 'running', pid: 8, confined: false })");
  await refreshNow(page);
  assert.equal(await text(page, '.rt[data-id="rt_a"] .confine-hint'), hint);
  assert.equal(await page.locator('.rt[data-id="rt_a"] .confine-hint b').count(), 0);
  assert.equal(await page.locator('.rt[data-id="rt_a"] .unconfined').count(), 0);
  assert.equal(await text(page, '.rt[data-id="rt_b"] .unconfined'), "not confined");
  assert.equal(await page.locator('.rt[data-id="rt_b"] .confine-hint').count(), 0);
  noProblems(problems);
  await page.close();
});
