// The runtime list: one card per runtime with its live status, rebuilt only when what it shows
// changed, and the cards' actions.
"use strict";

(function (P) {
  const { $, esc, setHidden, setText, plural, invoke, errorText } = P;
  const ERR_TAIL_LINES = 4;

  let statusById = new Map();
  let lastRuntimes = [];
  const cardById = new Map();
  let errTailById = new Map();
  const restartHintById = new Set();
  let pendingRemoveId = null;
  let announcedStates = null; // id → state at the last refresh, for polite announcements

  P.statusOf = function (id) {
    return statusById.get(id) || { id, state: "stopped", kind: "stopped", pid: null, restarts: 0, activity: "" };
  };
  P.cardOf = (id) => cardById.get(id);
  P.runtimeOf = (id) => lastRuntimes.find((r) => r.id === id);
  P.runtimeIds = () => lastRuntimes.map((r) => r.id);
  P.markRestartHint = (id) => restartHintById.add(id);

  P.refresh = async function () {
    const [runtimes, statuses] = await Promise.all([invoke("list_runtimes"), invoke("runtime_status"), P.refreshMetrics()]);
    statusById = new Map(statuses.map((s) => [s.id, s]));
    const tails = new Map();
    await Promise.all(statuses.map(async (s) => {
      if (s.kind !== "errored") return;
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
  };

  // The refresh that follows a command that succeeded: its own failure is reported as such, never
  // as the command's.
  P.refreshAfter = function () {
    return P.refresh().catch((e) => P.showError("refresh failed: " + errorText(e)));
  };

  function announceChanges(runtimes) {
    const now = new Map(runtimes.map((rt) => [rt.id, P.statusOf(rt.id).state]));
    if (announcedStates) {
      const changes = runtimes
        .filter((rt) => announcedStates.has(rt.id) && announcedStates.get(rt.id) !== now.get(rt.id))
        .map((rt) => rt.name + ": " + now.get(rt.id));
      if (changes.length) P.announce(changes.join(". "));
    }
    announcedStates = now;
  }

  function cardSignature(rt, st) {
    return JSON.stringify([
      rt.name, rt.engine, rt.base_url, rt.runtime_id, (rt.repo_mappings || []).length,
      st.state, st.pid ?? null, st.restarts || 0, st.activity || "", !!st.stopping_after_job,
      st.confined ?? null, st.confinement_hint || null,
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
      const st = P.statusOf(rt.id);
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
      P.fillMetrics(card, rt.id, st.state === "running");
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
    P.restoreChecks(rt.id);
    if (focused) {
      const target = card.querySelector('[data-action="' + (focused === "cancel-remove" ? "remove" : focused) + '"]')
        || card.querySelector("[data-action]");
      if (target) target.focus();
    }
  }

  function cardHtml(rt, st) {
    const id = esc(rt.id);
    const errored = st.kind === "errored";
    const mappings = (rt.repo_mappings || []).length;
    let statusText = st.state;
    if (st.pid !== null && st.pid !== undefined) statusText += " · pid " + st.pid;
    if (st.restarts > 0) statusText += " · " + plural(st.restarts, "restart");
    const activity = st.activity
      ? '<span class="act ' + esc(st.activity) + '">' + (st.activity === "executing" ? "⚡ executing" : "idle") + "</span>"
      : "";
    const afterJob = st.stopping_after_job ? '<span class="after-job">stopping after the current job</span>' : "";
    const tail = errTailById.get(rt.id);
    // The hint quotes the agent's output: shown as text, and it changes nothing by itself.
    const confineHint = st.confinement_hint ? '<div class="confine-hint" role="note">' + esc(st.confinement_hint) + "</div>" : "";
    // Every card has the same buttons: the accessible name says which runtime each one acts on.
    const btn = (action, label, cls) =>
      '<button type="button" class="btn small' + (cls ? " " + cls : "") + '" data-action="' + action + '" data-id="' + id +
      '" aria-label="' + label + " " + esc(rt.name) + '">' + label + "</button>";
    const removeButtons = pendingRemoveId === rt.id
      ? btn("remove", "Confirm remove", "danger") + btn("cancel-remove", "Cancel", "ghost")
      : btn("remove", "Remove", "ghost");
    return (
      '<div class="rt-top">' +
        '<h2 class="rt-name" id="name_' + id + '" tabindex="-1">' + esc(rt.name) + "</h2>" +
        '<span class="rt-badge ' + esc(rt.engine) + '">' + esc(rt.engine) + "</span>" +
        (errored ? '<span class="rt-badge err">errored</span>' : "") +
      "</div>" +
      '<div class="rt-meta">' + esc(rt.base_url) + " · " + esc(rt.runtime_id) +
        (mappings > 0 ? " · " + mappings + " repo(s)" : "") + "</div>" +
      '<div class="rt-status"><span class="dot ' + esc(st.kind) + '" aria-hidden="true"></span>' +
        '<span class="status-line"><span class="status-text">' + esc(statusText) + '</span><span class="usage"></span></span>' +
        activity + afterJob + (st.confined === false ? '<span class="unconfined">not confined</span>' : "") + "</div>" +
      confineHint +
      '<div class="rt-jobs" hidden><span class="jobs-text"></span><span class="jobs-bars" role="img"></span></div>' +
      (errored && tail && tail.length ? '<pre class="err-tail">' + esc(tail.join("\n")) + "</pre>" : "") +
      (restartHintById.has(rt.id)
        ? '<div class="restart-hint"><span>Saved — restart to apply</span>' + btn("start", "Restart", "warn") + "</div>"
        : "") +
      '<div class="rt-actions">' +
        btn("start", "Start", "go") + stopButtons(st, btn) + btn("check", "Run checks") + btn("logs", "Logs") +
        '<span class="gap"></span>' + btn("edit", "Edit") + removeButtons +
      "</div>" +
      '<div class="checks" id="checks_' + id + '"></div>'
    );
  }

  // An agent at work can be stopped once its job ended; while a stop waits for that, Stop stops now.
  function stopButtons(st, btn) {
    if (st.stopping_after_job) return btn("stop", "Stop now", "warn");
    return btn("stop", "Stop") + (st.activity === "executing" ? btn("stop-after-job", "Stop after job") : "");
  }

  function setPendingRemove(id) {
    pendingRemoveId = id;
    if (id === null) P.timers.stop("confirmRemove");
    else P.timers.once("confirmRemove", () => lapseRemove(id));
    render(lastRuntimes);
    if (id !== null) P.announce("Press again to remove " + quotedName(id));
  }

  function lapseRemove(id) {
    setPendingRemove(null);
    P.announce("Removal of " + quotedName(id) + " not confirmed");
  }

  function quotedName(id) {
    const rt = P.runtimeOf(id);
    return "“" + (rt ? rt.name : id) + "”";
  }

  // Removes a runtime whose removal was confirmed. Its card goes away with the focus on it, so the
  // focus moves to the next card, else the previous one, else the page's heading.
  async function removeRuntime(id) {
    pendingRemoveId = null;
    P.timers.stop("confirmRemove");
    P.forgetChecks(id);
    const name = quotedName(id);
    const ids = lastRuntimes.map((rt) => rt.id);
    const at = ids.indexOf(id);
    const neighbours = [...ids.slice(at + 1), ...ids.slice(0, at).reverse()];
    await invoke("remove_runtime", { id });
    await P.refreshAfter();
    const next = neighbours.map((n) => cardById.get(n)).find(Boolean);
    P.focusIfLost(next ? next.querySelector(".rt-name") : P.pageHeading());
    P.announce("Runtime " + name + " removed");
  }

  // The heading of what the page shows: the introduction's or the list's.
  P.pageHeading = () => ($("listWrap").hidden ? $("heroTitle") : $("listHeading"));

  async function onAction(action, id) {
    try {
      switch (action) {
        case "start":
        case "stop":
          restartHintById.delete(id);
          await invoke(action === "start" ? "start_runtime" : "stop_runtime", { id });
          await P.refreshAfter();
          break;
        case "stop-after-job":
          await invoke("stop_runtime", { id, after_job: true });
          await P.refreshAfter();
          break;
        case "remove":
          if (pendingRemoveId !== id) {
            setPendingRemove(id);
          } else {
            await removeRuntime(id);
          }
          break;
        case "cancel-remove":
          setPendingRemove(null);
          break;
        case "check":
          await P.runCheck(id);
          break;
        case "logs":
          await P.openLogs(id);
          break;
        case "edit":
          await P.editRuntime(id);
          break;
        case "dismiss-checks":
          P.clearChecks(id);
          break;
      }
    } catch (e) {
      P.showError(action + " failed: " + errorText(e));
    }
  }

  P.wireList = function () {
    $("refresh").addEventListener("click", P.refreshAfter);
    $("list").addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action]");
      if (button) onAction(button.dataset.action, button.dataset.id);
    });
  };
})(window.Reduri);
