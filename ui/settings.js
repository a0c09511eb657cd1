// The settings panel under the gear: "Start at login", "Restart the runtimes that were running
// when I quit" and "Keep the computer awake while agents execute jobs". A switch shows what the core saved: while a change is being saved the switch is
// disabled, and a change that fails puts it back and shows the error.
"use strict";

(function (P) {
  const { $, invoke, errorText } = P;
  const SWITCHES = { setStartAtLogin: "start_at_login", setResume: "resume_runtimes", setKeepAwake: "inhibit_suspend" };

  function show(settings) {
    for (const [id, key] of Object.entries(SWITCHES)) $(id).checked = Boolean(settings[key]);
  }

  // Reads the settings once at start-up; a damaged settings file is reported in the banner.
  P.loadSettings = async function () {
    const settings = await invoke("get_settings");
    show(settings);
    if (typeof settings.load_warning === "string" && settings.load_warning !== "") P.showError(settings.load_warning);
  };

  async function change(input) {
    const key = SWITCHES[input.id];
    input.disabled = true;
    try {
      show(await invoke("set_settings", { [key]: input.checked }));
    } catch (e) {
      input.checked = !input.checked;
      P.showError("settings failed: " + errorText(e));
    } finally {
      input.disabled = false;
    }
  }

  function setOpen(open) {
    $("settingsPanel").hidden = !open;
    $("settingsBtn").setAttribute("aria-expanded", String(open));
  }

  P.wireSettings = function () {
    $("settingsBtn").addEventListener("click", () => setOpen($("settingsPanel").hidden));
    for (const id of Object.keys(SWITCHES)) $(id).addEventListener("change", (event) => change(event.target));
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
