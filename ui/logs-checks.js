// The logs panel (a runtime's recent output; while it is open, the lines it has not seen yet are
// fetched and handed to the panel's view, log-view.js) and the readiness checks shown inside a card.
"use strict";

(function (P) {
  const { $, esc, invoke, errorText } = P;
  const checksById = new Map(); // id → the checks' markup, put back when the card is rebuilt
  let logDrawerId = null;
  let logAfter = 0; // the number of the last line shown, as the core counts them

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

  P.runCheck = async function (id) {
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
    P.announce("Readiness checks: " + (failed ? failed + " failed" : "all passed"));
  };

  // Puts the last checks back into a freshly built card.
  P.restoreChecks = function (id) {
    if (checksById.has(id)) $("checks_" + id).innerHTML = checksById.get(id);
  };

  P.forgetChecks = (id) => checksById.delete(id);

  P.clearChecks = function (id) {
    checksById.delete(id);
    const box = $("checks_" + id);
    if (box) box.replaceChildren();
    const card = P.cardOf(id);
    const fallback = card && card.querySelector('[data-action="check"]');
    if (fallback) fallback.focus();
  };

  // ---- Logs panel ---------------------------------------------------------------------------

  P.logPanel = () => $("logDrawer").querySelector(".log-panel");

  P.openLogs = async function (id) {
    logDrawerId = id;
    // Asked from the tray for a runtime the list has not shown yet: the list is read first.
    if (!P.runtimeOf(id)) await P.refreshAfter();
    const rt = P.runtimeOf(id);
    $("logTitle").textContent = "Logs — " + (rt ? rt.name : id);
    $("logDrawer").dataset.name = rt ? rt.name : id;
    // What the panel showed last time may be another runtime's or an earlier run's output.
    logAfter = 0;
    P.logReset();
    P.openDialog(P.logPanel(), [$("logDrawer")], $("logClose"));
    await refreshLogs();
    P.timers.every("logRefresh", () => { refreshLogs().catch(() => {}); });
  };

  function startOver() {
    logAfter = 0;
    P.logStartOver();
  }

  async function refreshLogs() {
    const id = logDrawerId;
    const after = logAfter;
    if (id === null) return;
    const answer = await invoke("runtime_log_since", { id, after });
    // The panel moved on, or another answer came first, while this one was coming.
    if (logDrawerId !== id || logAfter !== after) return;
    if (answer.next < after) {
      // The runtime's log started over (it was removed and added again): read it from the start.
      startOver();
      return refreshLogs();
    }
    if (answer.dropped > 0) startOver(); // lines the panel never saw are gone: show what is left
    logAfter = answer.next;
    P.logAppend(answer.lines);
    if (answer.lines.length && $("logFollow").checked) {
      const body = $("logBody");
      body.scrollTop = body.scrollHeight;
    }
  }

  P.closeLogs = function () {
    if ($("logDrawer").hidden) return;
    logDrawerId = null;
    P.timers.stop("logRefresh");
    P.closeDialog(P.logPanel(), [$("logDrawer")]);
  };

  P.wireLogs = function () {
    $("logClose").addEventListener("click", P.closeLogs);
    $("logScrim").addEventListener("click", P.closeLogs);
    $("logRefresh").addEventListener("click", () => {
      refreshLogs().catch((e) => P.showError("logs failed: " + errorText(e)));
    });
  };
})(window.Reduri);
