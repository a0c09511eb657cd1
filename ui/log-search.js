// What the logs panel shows of the lines it read: all of them, or, while the search box holds
// text, the lines that contain it (case-insensitive) with the matches marked and "N of M lines".
// Escape in the box clears it before it closes the panel. "Copy" puts the lines shown on the
// clipboard.
"use strict";

(function (P) {
  const { $, esc, setText, errorText } = P;
  const NO_OUTPUT = "(no output yet — Start the runtime, then activity appears here)";

  let lines = [];

  function matcher(query) {
    return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
  }

  function shownLines() {
    const query = $("logSearch").value;
    if (query === "") return lines;
    const re = matcher(query);
    return lines.filter((line) => { re.lastIndex = 0; return re.test(line); });
  }

  function marked(line, re) {
    let html = "";
    let at = 0;
    for (const match of line.matchAll(re)) {
      html += esc(line.slice(at, match.index)) + "<mark>" + esc(match[0]) + "</mark>";
      at = match.index + match[0].length;
    }
    return html + esc(line.slice(at));
  }

  function render() {
    const content = $("logContent");
    const query = $("logSearch").value;
    if (query === "") {
      setText($("logCount"), "");
      content.textContent = lines.length ? lines.join("\n") : NO_OUTPUT;
      return;
    }
    const shown = shownLines();
    const re = matcher(query);
    content.innerHTML = shown.map((line) => marked(line, re)).join("\n");
    setText($("logCount"), shown.length + " of " + lines.length + " lines");
  }

  P.showLogLines = function (all) {
    lines = all;
    render();
  };

  P.clearLogSearch = function () {
    $("logSearch").value = "";
    lines = [];
    setText($("logCount"), "");
  };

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

  P.wireLogSearch = function () {
    $("logSearch").addEventListener("input", render);
    $("logSearch").addEventListener("keydown", (event) => {
      if (event.key === "Escape" && $("logSearch").value !== "") {
        event.stopPropagation();
        event.preventDefault();
        $("logSearch").value = "";
        render();
      }
    });
    $("logCopy").addEventListener("click", () => {
      copyText(shownLines().join("\n")).then(
        () => P.announce("Copied"),
        (e) => P.showError("copy failed: " + errorText(e)));
    });
  };
})(window.Reduri);
