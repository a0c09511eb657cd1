// The page: the runtime list with live status, the editor panel, the logs panel and the readiness
// checks, in the classic scripts loaded before this one. It reaches the core only through
// window.__REDURI__; without it (an ordinary browser) it answers from the mock in mock/.
"use strict";

(function (P) {
  // Without compositing the top bar's backdrop blur is not drawn: over the list, which scrolls
  // under it, the bar takes a nearly opaque shade of what the blur showed there.
  function shadeTopBarOverContent() {
    const bar = document.querySelector(".topbar");
    const update = () => bar.classList.toggle("over-content", window.scrollY > 0);
    window.addEventListener("scroll", update, { passive: true });
    update();
  }

  async function start() {
    P.wireMotion();
    shadeTopBarOverContent();
    P.wireBanner();
    P.wireList();
    P.wireEditor();
    P.wireFieldErrors();
    P.wireLogs();
    P.wireLogView();
    P.wireLogExport();
    P.wireDialogs();
    P.wireSettings();
    P.wireHistory();
    P.wireQuitDialog();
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
    // What the editor held when the page last went away comes back, unless a connect link has
    // opened the editor meanwhile.
    const draft = await P.invoke("editor_draft").catch(() => null);
    if (draft && P.$("drawer").hidden) await P.restoreDraft(draft);
  }

  start();
})(window.Reduri);
