// The editor panel: add a runtime (by hand or from a connect code) or edit one, validate with the
// core, and save the profile with its secrets.
"use strict";

(function (P) {
  const { $, invoke, errorText } = P;

  const TEXT_FIELDS = [
    ["f_name", "name"], ["f_runtime_id", "runtime_id"], ["f_base_url", "base_url"],
    ["f_claude_binary", "claude_binary"], ["f_codex_binary", "codex_binary"], ["f_grok_binary", "grok_binary"],
    ["f_grok_args", "grok_exec_write_args"], ["f_workdir", "workdir_root"],
    ["f_gh_api", "github_api_base"], ["f_hosts", "allowed_callback_hosts"],
  ];
  const SWITCHES = [["f_use_cwd", "use_cwd"], ["f_inplace", "inplace"], ["f_allow_dirty", "allow_dirty"]];
  const NUMBERS = [["f_poll", "poll_interval", 15], ["f_poll_max", "poll_max_interval", 60], ["f_ttl", "job_ttl", 3600]];
  // Whether the open panel holds input the user gave and has not saved: a connect link then asks
  // before it replaces the panel (openConnectLink).
  let unsaved = false;
  let linkWaiting = null; // the code of the link the question asks about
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
    unsaved = false;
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
    P.resetLimits();
    P.resetConfinement();
    for (const hint of ["credHint", "anthropicHint", "openaiHint", "xaiHint"]) {
      $(hint).textContent = "";
      $(hint).classList.remove("stored");
    }
    $("formErrs").textContent = "";
    P.clearFieldErrors();
    $("advanced").open = false;
    $("drawer").querySelector(".drawer-body").scrollTop = 0;
  }

  function showDrawer(title, focusTarget) {
    $("drawerTitle").textContent = title;
    P.openDialog($("drawer"), [$("scrim"), $("drawer")], focusTarget);
  }

  function openAdd(pasteCode) {
    resetForm();
    showDrawer("Add a runtime", pasteCode ? null : $("f_name"));
    if (pasteCode) P.timers.once("pasteFocus", () => $("code").focus());
  }

  function hideDrawer() {
    if ($("drawer").hidden) return;
    P.closeDialog($("drawer"), [$("scrim"), $("drawer")]);
    resetForm();
    P.timers.stop("draft");
    keepDraft();
  }

  // The unsaved input goes to the application as it changes, after a pause, and is dropped when
  // the panel closes: a page that loads anew (its window's process ended, or its web process)
  // opens the panel with it (restoreDraft). The application keeps it in memory only.
  function draftOf() {
    const fields = {};
    for (const el of $("editorForm").querySelectorAll("input[id], select[id]")) {
      fields[el.id] = el.type === "checkbox" ? el.checked : el.value;
    }
    const repos = [...$("repoRows").querySelectorAll(".repo-row")]
      .map((row) => [".rm-name", ".rm-path", ".rm-subdir"].map((field) => row.querySelector(field).value));
    const focused = $("editorForm").contains(document.activeElement) ? document.activeElement.id : "";
    return { id: $("drawer").dataset.id, title: $("drawerTitle").textContent, fields, repos, advanced: $("advanced").open, focused };
  }

  function keepDraft() {
    const draft = $("drawer").hidden ? null : draftOf();
    invoke("keep_editor_draft", { draft }).catch(() => {});
  }

  const draftChanged = () => P.timers.once("draft", keepDraft);
  const edited = () => {
    unsaved = true;
    draftChanged();
  };

  // The panel as the draft left it, the focus in the field that had it; a field the form no
  // longer has is skipped.
  async function restoreDraft(draft) {
    const inForm = (id) => {
      const el = typeof id === "string" && id !== "" ? $(id) : null;
      return el && $("editorForm").contains(el) ? el : null;
    };
    resetForm();
    $("drawer").dataset.id = typeof draft.id === "string" ? draft.id : "";
    for (const [id, value] of Object.entries(draft.fields || {})) {
      const el = inForm(id);
      if (!el) continue;
      if (el.type === "checkbox") el.checked = Boolean(value);
      else if (el.tagName === "SELECT") selectValue(el, String(value));
      else el.value = String(value);
    }
    setEngine($("f_engine").value || "claude");
    for (const [full_name, path, subdir] of draft.repos || []) addRepoRow({ full_name, path, subdir });
    $("advanced").open = Boolean(draft.advanced);
    showDrawer(typeof draft.title === "string" ? draft.title : "Add a runtime", inForm(draft.focused) || $("f_name"));
    unsaved = true;
    const id = $("drawer").dataset.id;
    if (id) await Promise.all([P.loadLimits(id, false), P.loadConfinement(id), showSecretHints(id)]);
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
    await Promise.all([P.loadLimits(id), P.loadConfinement(id)]);
    if (await showSecretHints(id)) $("advanced").open = true;
  }

  // Which secrets the keyring holds for the runtime the panel edits; false when the panel was
  // closed or moved on meanwhile.
  async function showSecretHints(id) {
    const st = await invoke("secret_status", { id });
    if ($("drawer").dataset.id !== id) return false;
    // A keyring that could not be read says nothing about what it holds: no "not set" then.
    const unread = typeof st.keyring_error === "string";
    if (unread) P.showError("keyring: " + st.keyring_error);
    $("credHint").textContent = st.credential ? "· stored, blank keeps it" : unread ? "· keyring unavailable" : "· not set";
    $("credHint").classList.toggle("stored", Boolean(st.credential));
    for (const [, key, hint] of SECRET_FIELDS) {
      $(hint).textContent = st[key] ? "· stored" : unread ? "· keyring unavailable" : "";
      $(hint).classList.toggle("stored", Boolean(st[key]));
    }
    return true;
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
      base_url: $("f_base_url").value.trim() || P.DEFAULT_BASE_URL,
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
    try {
      const rt = readForm();
      const editingId = $("drawer").dataset.id;
      const wasRunning = Boolean(editingId) && P.statusOf(editingId).state === "running";
      let messages;
      try {
        messages = await invoke("validate_runtime", { rt });
      } catch (e) {
        P.showFieldErrors([errorText(e)]);
        return;
      }
      if (messages.length) {
        P.showFieldErrors(messages);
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
        P.showFieldErrors([errorText(e)]);
        if (!editingId) await keepIfStored(rt.id);
        return;
      }
      try {
        await P.saveLimits(rt.id);
        await P.saveConfinement(rt.id);
      } catch (e) {
        P.showFieldErrors([errorText(e)]);
        if (!editingId) await keepIfStored(rt.id);
        return;
      }
      if (wasRunning) P.markRestartHint(rt.id);
      hideDrawer();
      P.announce("Runtime “" + rt.name + "” saved");
      await P.refreshAfter();
      // The first runtime replaces the introduction, and the button that opened the panel with it.
      const card = P.cardOf(rt.id);
      P.focusIfLost(card ? card.querySelector(".rt-name") : P.pageHeading());
    } finally {
      saving = false;
      $("save").disabled = false;
    }
  }

  // A save can store the profile and still fail (its secrets did not reach the keychain). Once the
  // list holds the new runtime, the open panel edits it, so that the next Save makes no second one.
  async function keepIfStored(id) {
    await P.refreshAfter();
    const drawer = $("drawer");
    if (drawer.hidden || drawer.dataset.id !== "" || !P.runtimeOf(id)) return;
    drawer.dataset.id = id;
    $("drawerTitle").textContent = "Edit runtime";
  }

  async function applyCode() {
    const errs = $("formErrs");
    P.clearFieldErrors();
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
    P.announce("Connect code applied");
    draftChanged();
  }

  async function browseWorkdir() {
    let path;
    try {
      path = await P.bridge.dialog.openFolder({ title: "Choose workspace folder" });
    } catch (e) {
      P.showError(errorText(e));
      return;
    }
    if (path !== null && path !== undefined) setWorkdir(path);
  }

  // The field is read-only, so its value changes only here; the change event tells the form.
  function setWorkdir(path) {
    $("f_workdir").value = path;
    $("f_workdir").dispatchEvent(new Event("change", { bubbles: true }));
  }

  // A connect link opened on the desktop (the shell calls this): the panel opens filled from the
  // code, as "Paste a connect code" does, and nothing is saved until Save. A code that does not
  // decode shows the decoder's message in the banner. When the open panel holds input not yet
  // saved, the user is asked first; a link that comes while the question is open takes the place
  // of the one it asks about.
  async function openConnectLink(code) {
    try {
      await invoke("parse_connect_code", { code });
    } catch (e) {
      P.showError(errorText(e));
      return;
    }
    if (!$("drawer").hidden && unsaved) {
      askBeforeReplacing(code);
      return;
    }
    await openLink(code);
  }

  async function openLink(code) {
    openAdd(true);
    $("code").value = code;
    await applyCode();
  }

  function askBeforeReplacing(code) {
    const waiting = linkWaiting !== null;
    linkWaiting = code;
    if (waiting) return;
    $("linkDialog").showModal();
    $("linkKeep").focus();
  }

  function answerLink(replace) {
    const code = linkWaiting;
    linkWaiting = null;
    $("linkDialog").close();
    if (replace && code !== null) openLink(code);
  }

  P.hideDrawer = hideDrawer;
  P.openConnectLink = openConnectLink;
  P.editRuntime = editRuntime;
  P.openAdd = openAdd;
  P.resetForm = resetForm;
  P.restoreDraft = restoreDraft;

  P.wireEditor = function () {
    $("f_base_url").placeholder = P.DEFAULT_BASE_URL;
    $("addBtn").addEventListener("click", () => openAdd(false));
    $("heroAdd").addEventListener("click", () => openAdd(false));
    $("heroPaste").addEventListener("click", () => openAdd(true));
    $("cancel").addEventListener("click", hideDrawer);
    $("cancel2").addEventListener("click", hideDrawer);
    $("scrim").addEventListener("click", hideDrawer);
    $("editorForm").addEventListener("submit", (event) => { event.preventDefault(); save(); });
    $("editorForm").addEventListener("input", edited);
    $("editorForm").addEventListener("change", edited);
    $("editorForm").addEventListener("click", (event) => { if (event.target.closest("button")) edited(); });
    $("linkReplace").addEventListener("click", () => answerLink(true));
    $("linkKeep").addEventListener("click", () => answerLink(false));
    $("linkDialog").addEventListener("cancel", (event) => { event.preventDefault(); answerLink(false); });
    $("applyCode").addEventListener("click", applyCode);
    $("code").addEventListener("keydown", (event) => {
      if (event.key === "Enter") { event.preventDefault(); applyCode(); }
    });
    $("engineSeg").addEventListener("click", (event) => {
      const b = event.target.closest("button[data-v]");
      if (b) setEngine(b.dataset.v);
    });
    $("browseWorkdir").addEventListener("click", browseWorkdir);
    $("clearWorkdir").addEventListener("click", () => setWorkdir(""));
    $("addRepo").addEventListener("click", () => addRepoRow().querySelector(".rm-name").focus());
    $("repoRows").addEventListener("click", (event) => {
      const del = event.target.closest(".rm-del");
      if (!del) return;
      const row = del.closest(".repo-row");
      const next = row.nextElementSibling || row.previousElementSibling;
      row.remove();
      (next ? next.querySelector(".rm-del") : $("addRepo")).focus();
    });
  };
})(window.Reduri);
