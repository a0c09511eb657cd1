// The page: the runtime list with live status, the editor panel, the logs panel and the readiness
// checks, in the classic scripts loaded before this one. It reaches the core only through
// window.__REDURI__; without it (an ordinary browser) it answers from the mock in mock/.
"use strict";

(function (P) {
  async function start() {
    P.wireBanner();
    P.wireList();
    P.wireEditor();
    P.wireFieldErrors();
    P.wireLogs();
    P.wireLogSearch();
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
    await P.refresh().catch((e) => P.showError("refresh failed: " + P.errorText(e)));
    P.timers.every("refresh", () => { P.refresh().catch(() => {}); });
  }

  start();
})(window.Reduri);
