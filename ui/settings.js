// The settings panel under the gear: "Start at login", "Restart the runtimes that were running
// when I quit", "Keep the computer awake while agents execute jobs", and the history's "Keep
// history", its limits and "Clear history". A control shows what the core saved: while a change is
// being saved it is disabled, and a change that fails puts it back and shows the error.
"use strict";

(function (P) {
  const { $, invoke, errorText } = P;
  const SWITCHES = { setStartAtLogin: "start_at_login", setResume: "resume_runtimes", setKeepAwake: "inhibit_suspend" };
  const HISTORY_LIMITS = { setHistoryDays: "max_age_days", setHistoryMib: "max_size_mib" };
  let saved = null; // the settings as the core last answered them

  function show(settings) {
    saved = settings;
    for (const [id, key] of Object.entries(SWITCHES)) $(id).checked = Boolean(settings[key]);
    const history = settings.history || {};
    $("setKeepHistory").checked = Boolean(history.keep);
    for (const [id, key] of Object.entries(HISTORY_LIMITS)) $(id).value = String(history[key]);
  }

  async function save(input, change, putBack) {
    input.disabled = true;
    try {
      show(await invoke("set_settings", change));
    } catch (e) {
      putBack();
      P.showError("settings failed: " + errorText(e));
    } finally {
      input.disabled = false;
    }
  }

  function changeHistory(input) {
    const previous = saved && saved.history ? saved.history : {};
    if (input.id === "setKeepHistory") {
      return save(input, { history: { keep: input.checked } }, () => { input.checked = !input.checked; });
    }
    const key = HISTORY_LIMITS[input.id];
    const value = Number(input.value);
    return save(input, { history: { [key]: Number.isInteger(value) && input.value !== "" ? value : input.value } },
      () => { input.value = String(previous[key]); });
  }

  async function clearHistory() {
    const button = $("clearHistory");
    if (button.dataset.confirm !== "1") {
      button.dataset.confirm = "1";
      button.textContent = "Confirm clear";
      return;
    }
    button.disabled = true;
    try {
      const answer = await invoke("clear_history", {});
      P.announce(answer && typeof answer.note === "string" ? answer.note : "History cleared");
    } catch (e) {
      P.showError("clear history failed: " + errorText(e));
    } finally {
      button.disabled = false;
      delete button.dataset.confirm;
      button.textContent = "Clear history";
    }
  }

  // Reads the settings once at start-up; a damaged settings file is reported in the banner.
  P.loadSettings = async function () {
    const settings = await invoke("get_settings");
    show(settings);
    if (typeof settings.load_warning === "string" && settings.load_warning !== "") P.showError(settings.load_warning);
  };

  function change(input) {
    return save(input, { [SWITCHES[input.id]]: input.checked }, () => { input.checked = !input.checked; });
  }

  function setOpen(open) {
    $("settingsPanel").hidden = !open;
    $("settingsBtn").setAttribute("aria-expanded", String(open));
  }

  P.wireSettings = function () {
    $("settingsBtn").addEventListener("click", () => setOpen($("settingsPanel").hidden));
    for (const id of Object.keys(SWITCHES)) $(id).addEventListener("change", (event) => change(event.target));
    for (const id of ["setKeepHistory", ...Object.keys(HISTORY_LIMITS)]) {
      $(id).addEventListener("change", (event) => { changeHistory(event.target); });
    }
    $("clearHistory").addEventListener("click", () => { clearHistory(); });
    $("settingsPanel").addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      setOpen(false);
      $("settingsBtn").focus();
    });
    document.addEventListener("click", (event) => {
      if (!$("settingsPanel").hidden && !event.target.closest(".settings-wrap")) setOpen(false);
    });
  };
})(window.Reduri);
