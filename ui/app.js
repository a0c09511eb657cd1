// The page: the runtime list with live status, the editor panel, the logs panel and the readiness
// checks. It reaches the core only through window.__REDURI__; without it (an ordinary browser) it
// answers from an in-memory mock that validates and decodes with the reference scripts in core/.
"use strict";

(function () {
  // The service's default base URL: the Base URL field's placeholder and the value saved for an
  // empty field.
  const DEFAULT_BASE_URL = "https://board.tarvel.io";
  const REFRESH_MS = 5000;
  const BANNER_MS = 6000;
  const CONFIRM_MS = 5000;
  const LOG_REFRESH_MS = 2000;
  const PASTE_FOCUS_MS = 60;
  const ERR_TAIL_LINES = 4;
  const NO_OUTPUT = "(no output yet — Start the runtime, then activity appears here)";
  const KEY_NAMES = ["anthropic_api_key", "openai_api_key", "xai_api_key"];

  const $ = (id) => document.getElementById(id);

  // ---- The bridge ---------------------------------------------------------------------------

  const bridge = window.__REDURI__ || createMock(new URLSearchParams(location.search).has("demo"));

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  async function invoke(command, args) {
    try {
      return await bridge.invoke(command, args || {});
    } catch (e) {
      throw errorText(e);
    }
  }

  // ---- Page state ---------------------------------------------------------------------------

  let statusById = new Map();
  let lastRuntimes = [];
  const cardById = new Map();
  let errTailById = new Map();
  const restartHintById = new Set();
  let pendingRemoveId = null;
  let confirmTimer = null;
  const checksById = new Map();
  let logDrawerId = null;
  let logTimer = null;
  let bannerTimer = null;
  let announcedStates = null; // id → state at the last refresh, for polite announcements

  // ---- Helpers ------------------------------------------------------------------------------

  function esc(value) {
    return String(value).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
  }

  // Writes only what differs, so that a refresh that changes nothing touches no element.
  function setHidden(el, hidden) {
    if (el.hidden !== hidden) el.hidden = hidden;
  }
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function stateKind(state) {
    return state.startsWith("errored") ? "errored" : state.split(":")[0];
  }

  function plural(n, word) {
    return n + " " + word + (n >= 2 ? "s" : "");
  }

  function showError(message) {
    const el = $("err");
    el.textContent = message;
    el.hidden = false;
    clearTimeout(bannerTimer);
    bannerTimer = setTimeout(() => { el.hidden = true; el.textContent = ""; }, BANNER_MS);
  }

  function announce(message) {
    const el = $("announcer");
    el.textContent = "";
    // A fresh text node after a tick makes screen readers read the same message again.
    setTimeout(() => { el.textContent = message; }, 30);
  }

  // ---- Refresh and render -------------------------------------------------------------------

  async function refresh() {
    const [runtimes, statuses] = await Promise.all([invoke("list_runtimes"), invoke("runtime_status")]);
    statusById = new Map(statuses.map((s) => [s.id, s]));
    const tails = new Map();
    await Promise.all(statuses.map(async (s) => {
      if (!s.state.startsWith("errored")) return;
      try {
        const lines = await invoke("runtime_logs", { id: s.id });
        tails.set(s.id, lines.slice(-ERR_TAIL_LINES));
      } catch {
        if (errTailById.has(s.id)) tails.set(s.id, errTailById.get(s.id));
      }
    }));
    errTailById = tails;
    render(runtimes);
    announceChanges(runtimes);
    const summary = $("summary");
    const running = statuses.filter((s) => s.state === "running").length;
    setText(summary, runtimes.length > 0 ? plural(runtimes.length, "runtime") + " · " + running + " running" : "");
    setHidden(summary, runtimes.length === 0);
  }

  function announceChanges(runtimes) {
    const now = new Map(runtimes.map((rt) => [rt.id, statusOf(rt.id).state]));
    if (announcedStates) {
      const changes = runtimes
        .filter((rt) => announcedStates.has(rt.id) && announcedStates.get(rt.id) !== now.get(rt.id))
        .map((rt) => rt.name + ": " + now.get(rt.id));
      if (changes.length) announce(changes.join(". "));
    }
    announcedStates = now;
  }

  function statusOf(id) {
    return statusById.get(id) || { id, state: "stopped", pid: null, restarts: 0, activity: "" };
  }

  function cardSignature(rt, st) {
    return JSON.stringify([
      rt.name, rt.engine, rt.base_url, rt.runtime_id, (rt.repo_mappings || []).length,
      st.state, st.pid ?? null, st.restarts || 0, st.activity || "",
      pendingRemoveId === rt.id, errTailById.get(rt.id) || null, restartHintById.has(rt.id),
    ]);
  }

  function render(runtimes) {
    lastRuntimes = runtimes;
    const list = $("list");
    if (runtimes.length === 0) {
      setHidden($("hero"), false);
      setHidden($("listWrap"), true);
      if (list.firstChild) list.replaceChildren();
      cardById.clear();
      return;
    }
    setHidden($("hero"), true);
    setHidden($("listWrap"), false);
    setText($("listCount"), runtimes.length + " connected");

    runtimes.forEach((rt, index) => {
      const st = statusOf(rt.id);
      const sig = cardSignature(rt, st);
      let card = cardById.get(rt.id);
      if (!card) {
        card = document.createElement("article");
        card.className = "rt";
        card.style.animationDelay = (index * 0.05).toFixed(2) + "s";
        card.dataset.id = rt.id;
        cardById.set(rt.id, card);
        list.appendChild(card);
      }
      if (card.dataset.sig !== sig) {
        card.dataset.sig = sig;
        rebuildCard(card, rt, st);
      }
    });

    const ids = new Set(runtimes.map((rt) => rt.id));
    for (const [id, card] of cardById) {
      if (!ids.has(id)) {
        card.remove();
        cardById.delete(id);
      }
    }
  }

  function rebuildCard(card, rt, st) {
    // Keep the keyboard user's place: the same action's button gets the focus back.
    const focused = card.contains(document.activeElement) ? document.activeElement.dataset.action : null;
    card.innerHTML = cardHtml(rt, st);
    card.setAttribute("aria-labelledby", "name_" + rt.id);
    if (checksById.has(rt.id)) $("checks_" + rt.id).innerHTML = checksById.get(rt.id);
    if (focused) {
      const target = card.querySelector('[data-action="' + (focused === "cancel-remove" ? "remove" : focused) + '"]')
        || card.querySelector("[data-action]");
      if (target) target.focus();
    }
  }

  function cardHtml(rt, st) {
    const id = esc(rt.id);
    const errored = st.state.startsWith("errored");
    const mappings = (rt.repo_mappings || []).length;
    let statusText = st.state;
    if (st.pid !== null && st.pid !== undefined) statusText += " · pid " + st.pid;
    if (st.restarts > 0) statusText += " · " + plural(st.restarts, "restart");
    const activity = st.activity
      ? '<span class="act ' + esc(st.activity) + '">' + (st.activity === "executing" ? "⚡ executing" : "idle") + "</span>"
      : "";
    const tail = errTailById.get(rt.id);
    const btn = (action, label, cls) =>
      '<button type="button" class="btn small' + (cls ? " " + cls : "") + '" data-action="' + action + '" data-id="' + id + '">' + label + "</button>";
    const removeButtons = pendingRemoveId === rt.id
      ? btn("remove", "Confirm remove", "danger") + btn("cancel-remove", "Cancel", "ghost")
      : btn("remove", "Remove", "ghost");
    return (
      '<div class="rt-top">' +
        '<h3 class="rt-name" id="name_' + id + '">' + esc(rt.name) + "</h3>" +
        '<span class="rt-badge ' + esc(rt.engine) + '">' + esc(rt.engine) + "</span>" +
        (errored ? '<span class="rt-badge err">errored</span>' : "") +
      "</div>" +
      '<div class="rt-meta">' + esc(rt.base_url) + " · " + esc(rt.runtime_id) +
        (mappings > 0 ? " · " + mappings + " repo(s)" : "") + "</div>" +
      '<div class="rt-status"><span class="dot ' + esc(stateKind(st.state)) + '" aria-hidden="true"></span>' +
        '<span class="status-text">' + esc(statusText) + "</span>" + activity + "</div>" +
      (errored && tail && tail.length ? '<pre class="err-tail">' + esc(tail.join("\n")) + "</pre>" : "") +
      (restartHintById.has(rt.id)
        ? '<div class="restart-hint"><span>Saved — restart to apply</span>' + btn("start", "Restart", "warn") + "</div>"
        : "") +
      '<div class="rt-actions">' +
        btn("start", "Start", "go") + btn("stop", "Stop") + btn("check", "Run checks") + btn("logs", "Logs") +
        '<span class="gap"></span>' + btn("edit", "Edit") + removeButtons +
      "</div>" +
      '<div class="checks" id="checks_' + id + '"></div>'
    );
  }

  // ---- Card actions -------------------------------------------------------------------------

  async function onAction(action, id) {
    try {
      switch (action) {
        case "start":
        case "stop":
          restartHintById.delete(id);
          await invoke(action === "start" ? "start_runtime" : "stop_runtime", { id });
          await refresh();
          break;
        case "remove":
          if (pendingRemoveId !== id) {
            pendingRemoveId = id;
            render(lastRuntimes);
            clearTimeout(confirmTimer);
            confirmTimer = setTimeout(() => { pendingRemoveId = null; render(lastRuntimes); }, CONFIRM_MS);
          } else {
            pendingRemoveId = null;
            clearTimeout(confirmTimer);
            checksById.delete(id);
            await invoke("remove_runtime", { id });
            await refresh();
          }
          break;
        case "cancel-remove":
          pendingRemoveId = null;
          clearTimeout(confirmTimer);
          render(lastRuntimes);
          break;
        case "check":
          await runCheck(id);
          break;
        case "logs":
          await openLogs(id);
          break;
        case "edit":
          await editRuntime(id);
          break;
        case "dismiss-checks":
          clearChecks(id);
          break;
      }
    } catch (e) {
      showError(action + " failed: " + errorText(e));
    }
  }

  // ---- Readiness checks ---------------------------------------------------------------------

  function checksHtml(id, checks) {
    const rows = checks.map((c) =>
      '<li class="chk ' + (c.ok ? "ok" : "bad") + '"><span class="mark" aria-hidden="true">' + (c.ok ? "✓" : "✕") + "</span>" +
      '<span class="sr-only">' + (c.ok ? "Passed: " : "Failed: ") + "</span>" +
      "<span><b>" + esc(c.label) + "</b> — " + '<span class="detail">' + esc(c.detail) + "</span></span></li>").join("");
    return (
      '<div class="checks-head"><span class="checks-title">Readiness checks</span>' +
      '<button type="button" class="icon-btn tiny" data-action="dismiss-checks" data-id="' + esc(id) +
      '" aria-label="Dismiss checks" title="Dismiss">✕</button></div>' +
      '<ul class="chk-list">' + rows + "</ul>"
    );
  }

  async function runCheck(id) {
    const box = $("checks_" + id);
    if (!box) return;
    box.innerHTML = '<p class="muted checking">Checking…</p>';
    let checks;
    try {
      checks = await invoke("runtime_doctor", { id });
    } catch (e) {
      const current = $("checks_" + id);
      if (current) current.innerHTML = '<p class="chk-error">' + esc(errorText(e)) + "</p>";
      return;
    }
    const html = checksHtml(id, checks);
    checksById.set(id, html);
    const current = $("checks_" + id);
    if (current) current.innerHTML = html;
    const failed = checks.filter((c) => !c.ok).length;
    announce("Readiness checks: " + (failed ? failed + " failed" : "all passed"));
  }

  function clearChecks(id) {
    checksById.delete(id);
    const box = $("checks_" + id);
    if (box) box.replaceChildren();
    const card = cardById.get(id);
    const fallback = card && card.querySelector('[data-action="check"]');
    if (fallback) fallback.focus();
  }

  // ---- Dialogs: focus in, Tab kept inside, focus back on close ------------------------------

  const FOCUSABLE = 'button:not([disabled]), input:not([type="hidden"]):not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';
  const returnFocus = new Map();

  function openDialog(panel, wrap, initialFocus) {
    if (!returnFocus.has(panel)) returnFocus.set(panel, document.activeElement);
    $("page").inert = true;
    for (const el of wrap) el.hidden = false;
    if (initialFocus) initialFocus.focus();
  }

  function closeDialog(panel, wrap) {
    for (const el of wrap) el.hidden = true;
    const anyOpen = !$("drawer").hidden || !$("logDrawer").hidden;
    if (!anyOpen) $("page").inert = false;
    const back = returnFocus.get(panel);
    returnFocus.delete(panel);
    if (back && back.isConnected && !back.closest("[inert]")) back.focus();
    else if (!anyOpen) focusFallback(back);
  }

  // The opener may have been rebuilt while the panel was open: focus its successor.
  function focusFallback(back) {
    const action = back && back.dataset && back.dataset.action;
    const card = back && back.dataset && cardById.get(back.dataset.id);
    const target = (card && card.querySelector('[data-action="' + action + '"]')) || $("addBtn");
    target.focus();
  }

  function trapTab(event, panel) {
    const items = [...panel.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && (document.activeElement === first || !panel.contains(document.activeElement))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !panel.contains(document.activeElement))) {
      event.preventDefault();
      first.focus();
    }
  }

  // ---- Logs panel ---------------------------------------------------------------------------

  const logPanel = () => $("logDrawer").querySelector(".log-panel");

  async function openLogs(id) {
    logDrawerId = id;
    const rt = lastRuntimes.find((r) => r.id === id);
    $("logTitle").textContent = "Logs — " + (rt ? rt.name : id);
    // What the panel showed last time may be another runtime's or an earlier run's output.
    $("logContent").textContent = "";
    openDialog(logPanel(), [$("logDrawer")], $("logClose"));
    await refreshLogs();
    clearInterval(logTimer);
    logTimer = setInterval(() => { refreshLogs().catch(() => {}); }, LOG_REFRESH_MS);
  }

  async function refreshLogs() {
    const id = logDrawerId;
    if (id === null) return;
    const lines = await invoke("runtime_logs", { id });
    if (logDrawerId !== id) return; // the panel moved on while this answer was coming
    $("logContent").textContent = lines.length ? lines.join("\n") : NO_OUTPUT;
    if ($("logFollow").checked) {
      const body = $("logBody");
      body.scrollTop = body.scrollHeight;
    }
  }

  function closeLogs() {
    if ($("logDrawer").hidden) return;
    logDrawerId = null;
    clearInterval(logTimer);
    logTimer = null;
    closeDialog(logPanel(), [$("logDrawer")]);
  }

  // ---- Editor panel -------------------------------------------------------------------------

  const TEXT_FIELDS = [
    ["f_name", "name"], ["f_runtime_id", "runtime_id"], ["f_base_url", "base_url"],
    ["f_claude_binary", "claude_binary"], ["f_codex_binary", "codex_binary"], ["f_grok_binary", "grok_binary"],
    ["f_grok_args", "grok_exec_write_args"], ["f_workdir", "workdir_root"],
    ["f_gh_api", "github_api_base"], ["f_hosts", "allowed_callback_hosts"],
  ];
  const SWITCHES = [["f_use_cwd", "use_cwd"], ["f_inplace", "inplace"], ["f_allow_dirty", "allow_dirty"]];
  const NUMBERS = [["f_poll", "poll_interval", 15], ["f_poll_max", "poll_max_interval", 60], ["f_ttl", "job_ttl", 3600]];
  const SECRET_FIELDS = [["f_anthropic", "anthropic_api_key", "anthropicHint"], ["f_openai", "openai_api_key", "openaiHint"], ["f_xai", "xai_api_key", "xaiHint"]];

  function setEngine(value) {
    $("f_engine").value = value;
    for (const b of $("engineSeg").querySelectorAll("button")) {
      const on = b.dataset.v === value;
      b.classList.toggle("active", on);
      b.setAttribute("aria-pressed", String(on));
    }
  }

  function addRepoRow(m) {
    const row = document.createElement("div");
    row.className = "repo-row";
    row.innerHTML =
      '<input type="text" class="rm-name" placeholder="owner/repo" aria-label="Repository (owner/repo)" spellcheck="false">' +
      '<input type="text" class="rm-path" placeholder="/local/path" aria-label="Local path" spellcheck="false">' +
      '<input type="text" class="rm-subdir" placeholder="subdir" aria-label="Sub-directory" spellcheck="false">' +
      '<button type="button" class="icon-btn small rm-del" aria-label="Remove repo mapping" title="Remove">✕</button>';
    if (m) {
      row.querySelector(".rm-name").value = m.full_name ?? "";
      row.querySelector(".rm-path").value = m.path ?? "";
      row.querySelector(".rm-subdir").value = m.subdir ?? "";
    }
    $("repoRows").appendChild(row);
    return row;
  }

  function resetForm() {
    const drawer = $("drawer");
    drawer.dataset.id = "";
    $("code").value = "";
    for (const [fid] of TEXT_FIELDS) $(fid).value = "";
    $("f_credential").value = "";
    for (const [fid] of SECRET_FIELDS) $(fid).value = "";
    for (const [fid] of SWITCHES) $(fid).checked = true;
    setEngine("claude");
    $("f_perm").value = "bypassPermissions";
    $("f_delivery").value = "";
    for (const [fid, , def] of NUMBERS) $(fid).value = String(def);
    $("repoRows").replaceChildren();
    for (const hint of ["credHint", "anthropicHint", "openaiHint", "xaiHint"]) {
      $(hint).textContent = "";
      $(hint).classList.remove("stored");
    }
    $("formErrs").textContent = "";
    $("advanced").open = false;
    $("drawer").querySelector(".drawer-body").scrollTop = 0;
  }

  function showDrawer(title, focusTarget) {
    $("drawerTitle").textContent = title;
    openDialog($("drawer"), [$("scrim"), $("drawer")], focusTarget);
  }

  function openAdd(pasteCode) {
    resetForm();
    showDrawer("Add a runtime", pasteCode ? null : $("f_name"));
    if (pasteCode) setTimeout(() => $("code").focus(), PASTE_FOCUS_MS);
  }

  function hideDrawer() {
    if ($("drawer").hidden) return;
    closeDialog($("drawer"), [$("scrim"), $("drawer")]);
    resetForm();
  }

  function selectValue(select, value) {
    select.value = value;
    if (select.value !== value) {
      // A stored value the form does not offer is kept as an extra choice rather than lost.
      const opt = document.createElement("option");
      opt.value = value;
      opt.textContent = value;
      opt.dataset.extra = "";
      select.appendChild(opt);
      select.value = value;
    }
  }

  async function editRuntime(id) {
    const runtimes = await invoke("list_runtimes");
    const rt = runtimes.find((r) => r.id === id);
    if (!rt) return;
    resetForm();
    $("drawer").dataset.id = id;
    showDrawer("Edit runtime", $("f_name"));
    for (const [fid, key] of TEXT_FIELDS) $(fid).value = rt[key] ?? "";
    setEngine(rt.engine ?? "claude");
    selectValue($("f_perm"), rt.claude_permission_mode ?? "bypassPermissions");
    selectValue($("f_delivery"), rt.delivery ?? "");
    for (const [fid, key] of SWITCHES) $(fid).checked = Boolean(rt[key]);
    for (const m of rt.repo_mappings || []) addRepoRow(m);
    for (const [fid, key, def] of NUMBERS) $(fid).value = String(rt[key] ?? def);
    const st = await invoke("secret_status", { id });
    if ($("drawer").dataset.id !== id) return; // closed or moved on meanwhile
    $("credHint").textContent = st.credential ? "· stored, blank keeps it" : "· not set";
    $("credHint").classList.toggle("stored", Boolean(st.credential));
    for (const [, key, hint] of SECRET_FIELDS) {
      $(hint).textContent = st[key] ? "· stored" : "";
      $(hint).classList.toggle("stored", Boolean(st[key]));
    }
    $("advanced").open = true;
  }

  function newId() {
    const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    const bytes = crypto.getRandomValues(new Uint8Array(8));
    return "rt_" + Array.from(bytes, (b) => alphabet[b % 36]).join("");
  }

  function readNumber(text, fallback) {
    const n = parseInt(text, 10);
    return Number.isNaN(n) || n === 0 ? fallback : n;
  }

  function readForm() {
    const rt = {
      id: $("drawer").dataset.id || newId(),
      name: $("f_name").value.trim(),
      base_url: $("f_base_url").value.trim() || DEFAULT_BASE_URL,
      runtime_id: $("f_runtime_id").value.trim(),
      engine: $("f_engine").value,
      claude_binary: $("f_claude_binary").value.trim(),
      codex_binary: $("f_codex_binary").value.trim(),
      grok_binary: $("f_grok_binary").value.trim(),
      grok_exec_write_args: $("f_grok_args").value.trim(),
      claude_permission_mode: $("f_perm").value,
      workdir_root: $("f_workdir").value.trim(),
      delivery: $("f_delivery").value,
      use_cwd: $("f_use_cwd").checked,
      inplace: $("f_inplace").checked,
      allow_dirty: $("f_allow_dirty").checked,
      repo_mappings: [...$("repoRows").querySelectorAll(".repo-row")]
        .map((row) => ({
          full_name: row.querySelector(".rm-name").value.trim(),
          path: row.querySelector(".rm-path").value.trim(),
          subdir: row.querySelector(".rm-subdir").value.trim(),
        }))
        .filter((m) => m.full_name !== "" || m.path !== ""),
      poll_interval: 0,
      poll_max_interval: 0,
      job_ttl: 0,
      github_api_base: $("f_gh_api").value.trim(),
      allowed_callback_hosts: $("f_hosts").value.trim(),
    };
    for (const [fid, key, def] of NUMBERS) rt[key] = readNumber($(fid).value, def);
    return rt;
  }

  let saving = false;

  async function save() {
    if (saving) return;
    saving = true;
    $("save").disabled = true;
    const errs = $("formErrs");
    try {
      const rt = readForm();
      const editingId = $("drawer").dataset.id;
      const wasRunning = Boolean(editingId) && statusOf(editingId).state === "running";
      let messages;
      try {
        messages = await invoke("validate_runtime", { rt });
      } catch (e) {
        errs.textContent = errorText(e);
        return;
      }
      if (messages.length) {
        errs.textContent = messages.join(" · ");
        return;
      }
      const credential = $("f_credential").value;
      const secrets = {};
      for (const [fid, key] of SECRET_FIELDS) if ($(fid).value !== "") secrets[key] = $(fid).value;
      try {
        await invoke("save_runtime", {
          rt,
          credential: credential === "" ? null : credential,
          secrets: Object.keys(secrets).length ? secrets : null,
        });
      } catch (e) {
        errs.textContent = errorText(e);
        return;
      }
      if (wasRunning) restartHintById.add(rt.id);
      hideDrawer();
      announce("Runtime “" + rt.name + "” saved");
      await refresh().catch((e) => showError("save failed: " + errorText(e)));
    } finally {
      saving = false;
      $("save").disabled = false;
    }
  }

  async function applyCode() {
    const errs = $("formErrs");
    let p;
    try {
      p = await invoke("parse_connect_code", { code: $("code").value.trim() });
    } catch (e) {
      errs.textContent = errorText(e);
      return;
    }
    $("f_base_url").value = p.base_url;
    $("f_runtime_id").value = p.runtime_id;
    $("f_credential").value = p.credential;
    if (p.engine) setEngine(p.engine);
    if ($("f_name").value === "") $("f_name").value = "Runtime " + Array.from(p.runtime_id).slice(0, 6).join("");
    errs.textContent = "";
    announce("Connect code applied");
  }

  async function browseWorkdir() {
    let path;
    try {
      path = await bridge.dialog.openFolder({ title: "Choose workspace folder" });
    } catch (e) {
      showError(errorText(e));
      return;
    }
    if (path !== null && path !== undefined) $("f_workdir").value = path;
  }

  // ---- Wiring -------------------------------------------------------------------------------

  function wire() {
    $("refresh").addEventListener("click", () => {
      refresh().catch((e) => showError("refresh failed: " + errorText(e)));
    });
    $("addBtn").addEventListener("click", () => openAdd(false));
    $("heroAdd").addEventListener("click", () => openAdd(false));
    $("heroPaste").addEventListener("click", () => openAdd(true));

    $("list").addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action]");
      if (button) onAction(button.dataset.action, button.dataset.id);
    });

    // Editor
    $("cancel").addEventListener("click", hideDrawer);
    $("cancel2").addEventListener("click", hideDrawer);
    $("scrim").addEventListener("click", hideDrawer);
    $("editorForm").addEventListener("submit", (event) => { event.preventDefault(); save(); });
    $("applyCode").addEventListener("click", applyCode);
    $("code").addEventListener("keydown", (event) => {
      if (event.key === "Enter") { event.preventDefault(); applyCode(); }
    });
    $("engineSeg").addEventListener("click", (event) => {
      const b = event.target.closest("button[data-v]");
      if (b) setEngine(b.dataset.v);
    });
    $("browseWorkdir").addEventListener("click", browseWorkdir);
    $("clearWorkdir").addEventListener("click", () => { $("f_workdir").value = ""; });
    $("addRepo").addEventListener("click", () => addRepoRow().querySelector(".rm-name").focus());
    $("repoRows").addEventListener("click", (event) => {
      const del = event.target.closest(".rm-del");
      if (!del) return;
      const row = del.closest(".repo-row");
      const next = row.nextElementSibling || row.previousElementSibling;
      row.remove();
      (next ? next.querySelector(".rm-del") : $("addRepo")).focus();
    });

    // Logs
    $("logClose").addEventListener("click", closeLogs);
    $("logScrim").addEventListener("click", closeLogs);
    $("logRefresh").addEventListener("click", () => {
      refreshLogs().catch((e) => showError("logs failed: " + errorText(e)));
    });

    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        if (!$("logDrawer").hidden) { event.preventDefault(); closeLogs(); }
        else if (!$("drawer").hidden) { event.preventDefault(); hideDrawer(); }
      } else if (event.key === "Tab") {
        if (!$("logDrawer").hidden) trapTab(event, logPanel());
        else if (!$("drawer").hidden) trapTab(event, $("drawer"));
      }
    });
  }

  async function start() {
    $("f_base_url").placeholder = DEFAULT_BASE_URL;
    wire();
    resetForm();
    try {
      const warning = await invoke("store_load_warning");
      if (typeof warning === "string" && warning !== "") showError(warning);
    } catch {
      // the warning is a courtesy; the list below still loads
    }
    await refresh().catch((e) => showError("refresh failed: " + errorText(e)));
    setInterval(() => { refresh().catch(() => {}); }, REFRESH_MS);
  }

  // ---- The in-memory mock (no bridge: an ordinary browser) ----------------------------------

  function createMock(demo) {
    const R = window.ReduriRuntime;
    const C = window.ReduriConnectCode;
    const profiles = [];
    const procs = new Map(); // id → { state, pid, restarts, activity }
    const logs = new Map(); // id → lines
    const secrets = new Map(); // "id:key" → value
    const failures = new Map(); // command → message, for the next call only
    const calls = [];
    let doctorResult = null;
    let nextPid = 41200;

    const clone = (v) => JSON.parse(JSON.stringify(v));
    const stamp = () => new Date().toISOString().slice(11, 19);
    const log = (id, line) => {
      const lines = logs.get(id) || [];
      lines.push(line);
      if (lines.length > 500) lines.splice(0, lines.length - 500);
      logs.set(id, lines);
    };
    const argError = (command, key, reason) => "invalid args `" + key + "` for command `" + command + "`: " + reason;
    const need = (command, args, key, type) => {
      if (!(key in args) || args[key] === undefined) throw argError(command, key, "command " + command + " missing required key " + key);
      if (type === "string" && typeof args[key] !== "string") throw argError(command, key, "invalid type: expected a string");
      return args[key];
    };
    const readRt = (command, args) => {
      need(command, args, "rt");
      try {
        return R.readRuntime(args.rt);
      } catch (e) {
        throw argError(command, "rt", e.message);
      }
    };

    function doctor(rt) {
      const has = (key) => Boolean(secrets.get(rt.id + ":" + key));
      const engine = rt.engine === "grok" ? ["Grok", "grok_binary", "grok"] : rt.engine === "codex" ? ["Codex", "codex_binary", "codex"] : ["Claude", "claude_binary", "claude"];
      const program = R.trimWhiteSpace(rt[engine[1]]) || engine[2];
      const host = (rt.base_url.split("://")[1] || rt.base_url).split("/")[0];
      const checks = [
        { label: "Credential stored", ok: has("credential"), detail: has("credential") ? "in the OS keychain" : "missing — paste a connect code to store it" },
        { label: engine[0] + " CLI found", ok: true, detail: program.includes("/") ? program : "/usr/local/bin/" + program },
        host ? { label: "Tarvel reachable", ok: true, detail: "connected to " + host + (host.includes(":") ? "" : rt.base_url.startsWith("http://") ? ":80" : ":443") }
          : { label: "Tarvel reachable", ok: false, detail: "no host in base URL" },
      ];
      if (rt.engine === "grok") {
        checks.push({ label: "xAI API key set", ok: has("xai_api_key"), detail: has("xai_api_key") ? "available — Grok is bring-your-own-key" : "Grok needs your xAI key — add it in Advanced settings → BYOK, or export XAI_API_KEY in your shell" });
      } else if (rt.engine === "codex") {
        checks.push({ label: "Codex sign-in", ok: true, detail: has("openai_api_key") ? "OPENAI_API_KEY detected" : "uses your `codex login` session on this machine (or set OPENAI_API_KEY)" });
      } else {
        checks.push({ label: "Claude sign-in", ok: true, detail: has("anthropic_api_key") ? "ANTHROPIC_API_KEY detected" : "uses your `claude` login on this machine (run `claude` → `/login`)" });
      }
      if (rt.use_cwd) {
        const path = R.trimWhiteSpace(rt.workdir_root);
        checks.push(path
          ? { label: "Workspace folder", ok: true, detail: path + " — git repo (runs with --use-cwd)" }
          : { label: "Workspace folder", ok: false, detail: "“Use current working dir” is on but no workspace folder is set — choose your git repo under Workspace & delivery" });
      }
      checks.push({ label: "Reduri (tarvel-agent)", ok: true, detail: "tarvel-agent 0.2.3" });
      return checks;
    }

    const commands = {
      list_runtimes: () => clone(profiles),
      runtime_status: () => [...procs].map(([id, p]) => ({ id, state: p.state, pid: p.pid, restarts: p.restarts, activity: p.state === "running" ? p.activity : "" })),
      runtime_logs: (a) => [...(logs.get(need("runtime_logs", a, "id", "string")) || [])],
      start_runtime: (a) => {
        const id = need("start_runtime", a, "id", "string");
        const rt = profiles.find((p) => p.id === id);
        if (!rt) throw "runtime not found";
        procs.set(id, { state: "running", pid: nextPid++, restarts: 0, activity: "idle" });
        logs.set(id, []);
        log(id, "[" + stamp() + "] tarvel-agent 0.2.3 — runtime " + rt.runtime_id + " (" + rt.engine + ")");
        log(id, "[" + stamp() + "] polling " + rt.base_url + " every " + rt.poll_interval + "s");
        return null;
      },
      stop_runtime: (a) => {
        const id = need("stop_runtime", a, "id", "string");
        const p = procs.get(id);
        if (p) {
          Object.assign(p, { state: "stopped", pid: null, activity: "" });
          log(id, "[" + stamp() + "] received SIGTERM — shutting down");
        }
        return null;
      },
      remove_runtime: (a) => {
        const id = need("remove_runtime", a, "id", "string");
        procs.delete(id);
        logs.delete(id);
        for (const key of ["credential", ...KEY_NAMES]) secrets.delete(id + ":" + key);
        for (let i = profiles.length - 1; i >= 0; i--) if (profiles[i].id === id) profiles.splice(i, 1);
        return null;
      },
      runtime_doctor: (a) => {
        const id = need("runtime_doctor", a, "id", "string");
        const rt = profiles.find((p) => p.id === id);
        if (!rt) throw "runtime not found";
        return doctorResult ? clone(doctorResult) : doctor(rt);
      },
      validate_runtime: (a) => R.validate(readRt("validate_runtime", a)),
      save_runtime: (a) => {
        const rt = readRt("save_runtime", a);
        const messages = R.validate(rt);
        if (messages.length) throw messages.join("; ");
        const at = profiles.findIndex((p) => p.id === rt.id);
        if (at >= 0) profiles[at] = rt;
        else profiles.push(rt);
        if (typeof a.credential === "string" && a.credential !== "") secrets.set(rt.id + ":credential", a.credential);
        if (a.secrets && typeof a.secrets === "object") {
          for (const [key, value] of Object.entries(a.secrets)) {
            if (!KEY_NAMES.includes(key) || typeof value !== "string") continue;
            if (value !== "") secrets.set(rt.id + ":" + key, value);
            else secrets.delete(rt.id + ":" + key);
          }
        }
        return null;
      },
      parse_connect_code: (a) => {
        const r = C.decode(need("parse_connect_code", a, "code", "string"));
        if (r.error) throw r.error;
        return r.payload;
      },
      secret_status: (a) => {
        const id = need("secret_status", a, "id", "string");
        const has = (key) => Boolean(secrets.get(id + ":" + key));
        return { credential: has("credential"), anthropic_api_key: has("anthropic_api_key"), openai_api_key: has("openai_api_key"), xai_api_key: has("xai_api_key") };
      },
      store_load_warning: () => null,
    };

    function addProfile(fields) {
      profiles.push(R.readRuntime(fields));
    }

    if (demo) {
      addProfile({
        id: "rt_demo1", name: "MacBook — Claude", base_url: DEFAULT_BASE_URL, runtime_id: "8c1d2f40-5b7e-4c3a",
        engine: "claude", workdir_root: "/home/me/src/webapp", delivery: "pr", use_cwd: true, inplace: true,
        repo_mappings: [{ full_name: "acme/webapp", path: "/home/me/src/webapp", subdir: "" }],
      });
      addProfile({ id: "rt_demo2", name: "Codex sandbox", base_url: DEFAULT_BASE_URL, runtime_id: "f09e7d6c-1b2a-4e3f", engine: "codex", delivery: "branch" });
      secrets.set("rt_demo1:credential", "demo");
      commands.start_runtime({ id: "rt_demo1" });
      // A little life for the preview: the running agents poll and now and then pick up a job.
      setInterval(() => {
        for (const [id, p] of procs) {
          if (p.state !== "running") continue;
          if (p.activity === "executing" ? Math.random() < 0.4 : Math.random() < 0.25) {
            p.activity = p.activity === "executing" ? "idle" : "executing";
            log(id, "[" + stamp() + "] " + (p.activity === "executing" ? "▶ job started" : "■ job finished"));
          } else {
            log(id, "[" + stamp() + "] " + (p.activity === "executing" ? "… working" : "poll: no jobs"));
          }
        }
      }, 2000);
    }

    const mock = {
      invoke(command, args) {
        calls.push({ command, args: clone(args === undefined ? {} : args) });
        return new Promise((resolve, reject) => {
          setTimeout(() => {
            try {
              if (failures.has(command)) {
                const message = failures.get(command);
                failures.delete(command);
                throw message;
              }
              const body = commands[command];
              if (!body) throw "unknown command `" + command + "`";
              resolve(body(args || {}));
            } catch (e) {
              reject(typeof e === "string" ? e : errorText(e));
            }
          }, 0);
        });
      },
      dialog: {
        openFolder() {
          const answer = window.prompt("Workspace folder path");
          return Promise.resolve(answer === null || answer === "" ? null : answer);
        },
      },
      notify() {},
    };

    // Hooks for previews and page tests; present only in mock mode.
    window.__REDURI_MOCK__ = {
      calls,
      profiles,
      addProfile,
      setStatus(id, status) {
        if (status === null) procs.delete(id);
        else procs.set(id, { pid: null, restarts: 0, activity: "", ...status });
      },
      setLogs(id, lines) { logs.set(id, [...lines]); },
      appendLog(id, line) { log(id, line); },
      setSecret(id, key, value) { secrets.set(id + ":" + key, value); },
      getSecret(id, key) { return secrets.get(id + ":" + key); },
      failNext(command, message) { failures.set(command, message); },
      setDoctor(checks) { doctorResult = checks; },
    };
    return mock;
  }

  start();
})();
