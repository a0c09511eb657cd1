// The logs panel's "Copy" and "Save…": the lines shown, each after its time while the time column
// is shown, onto the clipboard or into a file chosen in the desktop's save dialog.
"use strict";

(function (P) {
  const { $, errorText } = P;

  function shownText() {
    const withTimes = P.logTimesShown();
    return P.logShownLines().map((line) => (withTimes ? P.clockTime(line.time) + " " : "") + line.text).join("\n");
  }

  // The page's own origin is not a secure context in every webview: then the selection is copied.
  async function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.className = "sr-only";
    P.logPanel().appendChild(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    $("logCopy").focus();
    if (!copied) throw "the clipboard refused the text";
  }

  // "Alpha 2026-12-17.log": the runtime's name, without the characters a file name cannot hold.
  function fileName() {
    const name = ($("logDrawer").dataset.name || "log").replace(/[/\\:*?"<>|\x00-\x1f]+/g, "-").trim() || "log";
    return name + " " + P.fullTime(Date.now()).slice(0, 10) + ".log";
  }

  async function save() {
    const text = shownText();
    const path = await P.bridge.dialog.saveFile({ title: "Save log", name: fileName(), text: text === "" ? "" : text + "\n" });
    if (typeof path === "string") P.announce("Saved to " + path);
  }

  P.wireLogExport = function () {
    $("logCopy").addEventListener("click", () => {
      copyText(shownText()).then(
        () => P.announce("Copied"),
        (e) => P.showError("copy failed: " + errorText(e)));
    });
    $("logSave").addEventListener("click", () => {
      save().catch((e) => P.showError("save failed: " + errorText(e)));
    });
  };
})(window.Reduri);
