// The page's one namespace, `Reduri`, shared by its classic scripts, with what they all use: the
// timers, the banner and the live region, and small DOM helpers. Loads first.
"use strict";

(function () {
  const P = (window.Reduri = {});

  // The service's default base URL: the Base URL field's placeholder and the value saved for an
  // empty field.
  P.DEFAULT_BASE_URL = "https://board.tarvel.io";
  P.KEY_NAMES = ["anthropic_api_key", "openai_api_key", "xai_api_key"];

  // Every timer of the page, and how long it waits in milliseconds. Each name holds at most one
  // pending timer: arming it again replaces the earlier one.
  const DELAYS = Object.freeze({
    refresh: 5000, // the list and statuses are read again
    banner: 6000, // an error banner goes away
    confirmRemove: 5000, // "Confirm remove" falls back to "Remove"
    logRefresh: 2000, // the open logs panel reads new output
    pasteFocus: 60, // the connect-code field takes the focus once the panel is shown
    draft: 400, // the editor's unsaved input goes to the application after a pause in typing
    announce: 30, // the live region gets its new text a tick after it was emptied
    motion: 125, // the endless animations' clock ticks (motion.js)
    historyOpen: 150, // the History panel waits for its first answers before it opens without them
  });
  const handles = new Map();

  function delayOf(name) {
    if (!(name in DELAYS)) throw new Error("no timer named " + name);
    return DELAYS[name];
  }

  P.timers = {
    once(name, fn) {
      const ms = delayOf(name);
      P.timers.stop(name);
      handles.set(name, setTimeout(() => { handles.delete(name); fn(); }, ms));
    },
    every(name, fn) {
      const ms = delayOf(name);
      P.timers.stop(name);
      handles.set(name, setInterval(fn, ms));
    },
    delay: delayOf,
    stop(name) {
      delayOf(name);
      // clearTimeout also clears an interval: both share one pool of ids.
      clearTimeout(handles.get(name));
      handles.delete(name);
    },
  };

  P.$ = (id) => document.getElementById(id);

  P.errorText = function (e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  };

  P.esc = function (value) {
    return String(value).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
  };

  // Writes only what differs, so that a refresh that changes nothing touches no element.
  P.setHidden = function (el, hidden) {
    if (el.hidden !== hidden) el.hidden = hidden;
  };
  P.setText = function (el, text) {
    if (el.textContent !== text) el.textContent = text;
  };

  P.plural = function (n, word) {
    return n + " " + word + (n >= 2 ? "s" : "");
  };

  // The banner goes away 6 seconds after its last message, but never while the pointer is over it
  // or the focus inside it: leaving it gives another 6 seconds. Its close button hides it at once.
  P.showError = function (message) {
    P.$("errText").textContent = message;
    P.$("err").hidden = false;
    hideBannerLater();
  };

  function hideBannerLater() {
    const el = P.$("err");
    if (el.matches(":hover") || el.contains(document.activeElement)) P.timers.stop("banner");
    else P.timers.once("banner", hideBanner);
  }

  function hideBanner() {
    const el = P.$("err");
    P.timers.stop("banner");
    if (el.contains(document.activeElement)) (bannerOpener && bannerOpener.isConnected ? bannerOpener : P.pageHeading()).focus();
    el.hidden = true;
    P.$("errText").textContent = "";
  }

  let bannerOpener = null; // where the focus was before it entered the banner

  P.wireBanner = function () {
    const el = P.$("err");
    el.addEventListener("mouseenter", () => P.timers.stop("banner"));
    el.addEventListener("focusin", (event) => {
      if (!el.contains(event.relatedTarget)) bannerOpener = event.relatedTarget;
      P.timers.stop("banner");
    });
    el.addEventListener("mouseleave", () => { if (!el.hidden) hideBannerLater(); });
    el.addEventListener("focusout", (event) => {
      if (!el.hidden && !el.contains(event.relatedTarget) && !el.matches(":hover")) P.timers.once("banner", hideBanner);
    });
    P.$("errClose").addEventListener("click", hideBanner);
  };

  // Moves the focus to `el` when the element that held it has gone or been hidden.
  P.focusIfLost = function (el) {
    const active = document.activeElement;
    if (!active || active === document.body || !active.isConnected || active.getClientRects().length === 0) el.focus();
  };

  P.announce = function (message) {
    const el = P.$("announcer");
    el.textContent = "";
    // A fresh text node after a tick makes screen readers read the same message again.
    P.timers.once("announce", () => { el.textContent = message; });
  };
})();
