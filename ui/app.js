// The page: the runtime list with live status, the editor panel, the logs panel and the readiness
// checks, in the classic scripts loaded before this one. It reaches the core only through
// window.__REDURI__; without it (an ordinary browser) it answers from the mock in mock/.
"use strict";

(function (P) {
  // Every frame in which a decoration moves is drawn and composited again: the endless ones (orbs,
  // logo rings, the call to action) rest while the window is hidden or another window is active.
  function restWhenInactive() {
    const update = () => document.documentElement.classList.toggle("at-rest", document.hidden || !document.hasFocus());
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    document.addEventListener("visibilitychange", update);
    update();
  }

  async function start() {
    restWhenInactive();
    P.wireBanner();
    P.wireList();
    P.wireEditor();
    P.wireFieldErrors();
    P.wireLogs();
    P.wireLogView();
    P.wireLogExport();
    P.wireDialogs();
    P.wireSettings();
    P.resetForm();
    await P.connect();
    try {
      const warning = await P.invoke("store_load_warning");
      if (typeof warning === "string" && warning !== "") P.showError(warning);
    } catch {
      // the warning is a courtesy; the list below still loads
    }
    // The switches then stay off until the panel is used; the list below still loads.
    await P.loadSettings().catch(() => {});
    await P.refreshAfter();
    P.timers.every("refresh", () => { P.refresh().catch(() => {}); });
  }

  start();
})(window.Reduri);
