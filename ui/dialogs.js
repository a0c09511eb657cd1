// The panels as dialogs: focus moves in, Tab stays inside, Escape closes the top one, and the
// focus goes back to where it came from.
"use strict";

(function (P) {
  const { $ } = P;
  const FOCUSABLE = 'button:not([disabled]), input:not([type="hidden"]):not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';
  const returnFocus = new Map();

  P.openDialog = function (panel, wrap, initialFocus) {
    if (!returnFocus.has(panel)) returnFocus.set(panel, document.activeElement);
    $("page").inert = true;
    for (const el of wrap) el.hidden = false;
    if (initialFocus) initialFocus.focus();
  };

  P.closeDialog = function (panel, wrap) {
    for (const el of wrap) el.hidden = true;
    const anyOpen = !$("drawer").hidden || !$("logDrawer").hidden || !$("historyDrawer").hidden;
    if (!anyOpen) $("page").inert = false;
    const back = returnFocus.get(panel);
    returnFocus.delete(panel);
    if (back && back.isConnected && !back.closest("[inert]")) back.focus();
    else if (!anyOpen) focusFallback(back);
  };

  // The opener may have been rebuilt while the panel was open: focus its successor.
  function focusFallback(back) {
    const action = back && back.dataset && back.dataset.action;
    const card = back && back.dataset && P.cardOf(back.dataset.id);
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

  P.wireDialogs = function () {
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        // A question in a modal dialog takes its own Escape: the panel under it stays.
        if (document.querySelector("dialog[open]")) return;
        if (!$("historyDrawer").hidden) { event.preventDefault(); P.closeHistory(); }
        else if (!$("logDrawer").hidden) { event.preventDefault(); P.closeLogs(); }
        else if (!$("drawer").hidden) { event.preventDefault(); P.hideDrawer(); }
      } else if (event.key === "Tab") {
        if (!$("historyDrawer").hidden) trapTab(event, P.historyPanel());
        else if (!$("logDrawer").hidden) trapTab(event, P.logPanel());
        else if (!$("drawer").hidden) trapTab(event, $("drawer"));
      }
    });
  };
})(window.Reduri);
