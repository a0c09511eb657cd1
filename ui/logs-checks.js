// The logs panel (a runtime's recent output, read again while it is open) and the readiness checks
// shown inside a card.
"use strict";

(function (P) {
  const { $, esc, invoke, errorText } = P;

  const checksById = new Map(); // id → the checks' markup, put back when the card is rebuilt
  let logDrawerId = null;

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
    const rt = P.runtimeOf(id);
    $("logTitle").textContent = "Logs — " + (rt ? rt.name : id);
    // What the panel showed last time may be another runtime's or an earlier run's output.
    $("logContent").textContent = "";
    P.clearLogSearch();
    P.openDialog(P.logPanel(), [$("logDrawer")], $("logClose"));
    await refreshLogs();
    P.timers.every("logRefresh", () => { refreshLogs().catch(() => {}); });
  };

  async function refreshLogs() {
    const id = logDrawerId;
    if (id === null) return;
    const lines = await invoke("runtime_logs", { id });
    if (logDrawerId !== id) return; // the panel moved on while this answer was coming
    P.showLogLines(lines);
    if ($("logFollow").checked) {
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
