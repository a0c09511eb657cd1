// What the logs panel shows of the lines it read: each line with the time it arrived in a narrow
// column (HH:MM:SS, the full date and time on hover; the "Times" switch hides the column) and, while
// the search box holds text, only the lines that contain it (case-insensitive) with the matches
// marked and "N of M lines". Escape in the box clears it before it closes the panel.
//
// Each line read gets its element once. New lines are appended, and the oldest beyond the 500 the
// core keeps are removed; a line the search hides is hidden, not thrown away, so that changing the
// search touches only the lines whose look changes and the timed refresh never rebuilds the panel.
"use strict";

(function (P) {
  const { $, setText } = P;
  const NO_OUTPUT = "(no output yet — Start the runtime, then activity appears here)";
  const LOG_LINES = 500; // as many as the core keeps for a runtime

  // { time, text, el, marked }: `marked` is the search whose marks the line's text shows ("" none).
  let held = [];
  let query = "";
  // While there is a search: `finder` tells whether a line holds it, `marker` finds every match.
  let finder = null;
  let marker = null;

  const pad = (n, width = 2) => String(n).padStart(width, "0");

  P.clockTime = function (ms) {
    const d = new Date(ms);
    return pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
  };

  P.fullTime = function (ms) {
    const d = new Date(ms);
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " + P.clockTime(ms) + "." + pad(d.getMilliseconds(), 3);
  };

  function patternOf(text, flags) {
    return new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), flags);
  }

  const matches = (line) => finder === null || finder.test(line.text);

  function markedNodes(text) {
    const nodes = [];
    let at = 0;
    for (const match of text.matchAll(marker)) {
      const mark = document.createElement("mark");
      mark.textContent = match[0];
      nodes.push(text.slice(at, match.index), mark);
      at = match.index + match[0].length;
    }
    nodes.push(text.slice(at));
    return nodes;
  }

  // Shows the line's text with the marks of the current search, unless it already does.
  function markLine(line) {
    const want = finder === null ? "" : query;
    if (line.marked === want) return;
    line.marked = want;
    const textEl = line.el.lastChild;
    if (want === "") textEl.textContent = line.text;
    else textEl.replaceChildren(...markedNodes(line.text));
  }

  function lineElement(line) {
    const el = document.createElement("div");
    el.className = "log-line";
    const time = document.createElement("time");
    time.className = "log-time";
    time.dateTime = new Date(line.time).toISOString();
    time.title = P.fullTime(line.time);
    time.textContent = P.clockTime(line.time);
    const text = document.createElement("span");
    text.className = "log-text";
    text.textContent = line.text;
    el.append(time, text);
    return el;
  }

  function showCount() {
    const shown = finder === null ? 0 : held.filter((line) => !line.el.hidden).length;
    setText($("logCount"), finder === null ? "" : shown + " of " + held.length + " lines");
  }

  function showEmptyState() {
    const content = $("logContent");
    if (held.length === 0 && !("empty" in content.dataset)) {
      content.textContent = NO_OUTPUT;
      content.dataset.empty = "";
    }
  }

  // Forgets every line read; the search stays.
  P.logStartOver = function () {
    held = [];
    const content = $("logContent");
    content.replaceChildren();
    delete content.dataset.empty;
    showCount();
  };

  // A new log in the panel: no line and no search.
  P.logReset = function () {
    $("logSearch").value = "";
    query = "";
    finder = marker = null;
    P.logStartOver();
  };

  // Appends the lines read after the last ones ([{ time, text }], oldest first).
  P.logAppend = function (lines) {
    const content = $("logContent");
    if ("empty" in content.dataset && lines.length) {
      content.replaceChildren();
      delete content.dataset.empty;
    }
    const fresh = document.createDocumentFragment();
    for (const { time, text } of lines) {
      const line = { time, text, el: null, marked: "" };
      line.el = lineElement(line);
      line.el.hidden = !matches(line);
      if (!line.el.hidden) markLine(line);
      held.push(line);
      fresh.append(line.el);
    }
    content.append(fresh);
    const excess = held.length - LOG_LINES;
    if (excess > 0) for (const line of held.splice(0, excess)) line.el.remove();
    showEmptyState();
    if (lines.length) showCount();
  };

  P.logShownLines = () => held.filter((line) => !line.el.hidden);

  P.logTimesShown = () => $("logTimes").checked;

  function search() {
    const value = $("logSearch").value;
    if (value === query) return;
    query = value;
    finder = value === "" ? null : patternOf(value, "iu");
    marker = value === "" ? null : patternOf(value, "giu");
    for (const line of held) {
      const show = matches(line);
      if (line.el.hidden !== !show) line.el.hidden = !show;
      if (show) markLine(line);
    }
    showCount();
    if ($("logFollow").checked) $("logBody").scrollTop = $("logBody").scrollHeight;
  }

  P.wireLogView = function () {
    $("logSearch").addEventListener("input", search);
    $("logSearch").addEventListener("keydown", (event) => {
      if (event.key === "Escape" && $("logSearch").value !== "") {
        event.stopPropagation();
        event.preventDefault();
        $("logSearch").value = "";
        search();
      }
    });
    $("logTimes").addEventListener("change", () => {
      $("logContent").classList.toggle("no-times", !P.logTimesShown());
    });
  };
})(window.Reduri);
