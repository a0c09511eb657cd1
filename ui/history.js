// The History panel: what the agents did while nobody watched, from the kept history. Per runtime
// a chart of the last 7 days (jobs per hour, failed ones marked), the job list (newest first), a
// job's own lines, and a search across everything with the matched words marked.
"use strict";

(function (P) {
  const { $, esc, invoke, errorText } = P;
  const HOUR = 3600000;
  const HOURS = 7 * 24;
  let generation = 0; // answers for an earlier state of the panel are dropped
  // The job list lays out this many rows at a time: the panel opens at the cost of the rows in
  // sight, and the next ones come as the list is scrolled to its end (or "Show more" is pressed).
  const JOBS_AT_ONCE = 50;
  let listed = []; // the jobs of the answer on show, of which the list holds the first rows
  const moreInSight = new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting)) moreJobs(false);
  }, { rootMargin: "300px" });

  P.historyPanel = () => $("historyDrawer").querySelector(".log-panel");

  const nameOf = (id) => {
    const rt = P.runtimeOf(id);
    return rt ? rt.name : id;
  };

  function clock(ms) {
    const d = new Date(ms);
    const pad = (n) => String(n).padStart(2, "0");
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
  }

  function duration(ms) {
    if (ms === null) return "running";
    const s = Math.floor(ms / 1000);
    if (s < 60) return s + " s";
    if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
    return Math.floor(s / 3600) + " h " + (Math.floor(s / 60) % 60) + " min";
  }

  // One row of 168 hourly bars, oldest first; the failed share of each bar drawn over it in red.
  function chartHtml(id, hours, now) {
    const first = Math.floor(now / HOUR) * HOUR - (HOURS - 1) * HOUR;
    const byHour = new Map(hours.map((h) => [h.hour, h]));
    const top = Math.max(1, ...hours.map((h) => h.jobs));
    let total = 0;
    let failed = 0;
    let bars = "";
    for (let i = 0; i < HOURS; i++) {
      const h = byHour.get(first + i * HOUR);
      if (!h) continue;
      total += h.jobs;
      failed += h.failed;
      const height = (32 * h.jobs) / top;
      const bad = (32 * h.failed) / top;
      bars += '<rect class="hbar" data-hour="' + h.hour + '" x="' + i * 4 + '" y="' + (32 - height) + '" width="3" height="' + height + '"></rect>';
      if (h.failed) bars += '<rect class="hbar-failed" x="' + i * 4 + '" y="' + (32 - bad) + '" width="3" height="' + bad + '"></rect>';
    }
    const label = nameOf(id) + ": " + P.plural(total, "job") + " in 7 days, " + failed + " failed";
    return '<figure class="history-chart" data-id="' + esc(id) + '"><figcaption>' + esc(nameOf(id)) +
      ' <span class="muted">' + esc(P.plural(total, "job") + (failed ? " · " + failed + " failed" : "")) + "</span></figcaption>" +
      '<svg viewBox="0 0 ' + HOURS * 4 + ' 32" preserveAspectRatio="none" role="img" aria-label="' + esc(label) + '">' + bars + "</svg></figure>";
  }

  function jobHtml(j) {
    const result = j.result === null ? "running" : j.result;
    return '<li><button type="button" class="history-job" data-id="' + esc(j.id) + '" data-job="' + j.job + '">' +
      '<span class="job-name">' + esc(j.name || "job " + j.job) + "</span>" +
      '<span class="muted">' + esc(nameOf(j.id)) + " · " + esc(clock(j.claimed_at)) + " · " + esc(duration(j.duration_ms)) + "</span>" +
      '<span class="job-result ' + esc(result) + '">' + esc(result) + "</span></button></li>";
  }

  // The text with the ranges (UTF-16 offsets, as the core counts them) wrapped in <mark>.
  P.markRanges = function (text, ranges) {
    let html = "";
    let at = 0;
    for (const [begin, end] of ranges) {
      html += esc(text.slice(at, begin)) + "<mark>" + esc(text.slice(begin, end)) + "</mark>";
      at = end;
    }
    return html + esc(text.slice(at));
  };

  function linesHtml(lines) {
    return lines.map((l) => '<div class="log-line"><span class="log-time">' + esc(clock(l.at).slice(11)) + '</span><span class="log-text">' + esc(l.text) + "</span></div>").join("");
  }

  function selected() {
    const id = $("historyRuntime").value;
    return id === "" ? null : id;
  }

  async function loadOverview() {
    const mine = ++generation;
    const id = selected();
    const now = Date.now();
    const [hours, jobs] = await Promise.all([
      invoke("history_hours", id === null ? { since: now - HOURS * HOUR } : { id, since: now - HOURS * HOUR }),
      invoke("history_jobs", { ...(id === null ? {} : { id }), failed: $("historyFailed").checked, limit: 200 }),
    ]);
    if (mine !== generation) return;
    const ids = id !== null ? [id] : [...new Set([...P.runtimeIds(), ...hours.map((h) => h.id)])];
    $("historyCharts").innerHTML = ids.map((rid) => chartHtml(rid, hours.filter((h) => h.id === rid), now)).join("");
    listed = jobs;
    $("historyJobs").innerHTML = "";
    moreJobs(false);
    P.setHidden($("historyNoJobs"), jobs.length > 0);
  }

  // Adds the next rows of the listed jobs, and a "Show more" row while some are left. `focus`: the
  // "Show more" button had it, and the first new row takes it over.
  function moreJobs(focus) {
    const list = $("historyJobs");
    moreInSight.disconnect();
    const more = list.querySelector(".history-more");
    if (more) more.remove();
    const from = list.children.length;
    list.insertAdjacentHTML("beforeend", listed.slice(from, from + JOBS_AT_ONCE).map(jobHtml).join(""));
    if (focus && list.children[from]) list.children[from].querySelector("button").focus();
    const left = listed.length - list.children.length;
    if (left <= 0) return;
    list.insertAdjacentHTML("beforeend", '<li class="history-more"><button type="button" class="btn small">Show ' +
      Math.min(left, JOBS_AT_ONCE) + " more</button></li>");
    moreInSight.observe(list.lastElementChild);
  }

  async function showJob(id, job) {
    const mine = ++generation;
    const answer = await invoke("history_job_lines", { id, job });
    if (mine !== generation) return;
    const j = answer.job;
    $("historyLinesTitle").textContent = (j.name || "job " + j.job) + " — " + nameOf(j.id) + " · " + (j.result === null ? "running" : j.result);
    let note = "";
    if (answer.dropped > 0) note += P.plural(answer.dropped, "line") + " of this job could not be kept. ";
    if (answer.more) note += "Only the first " + answer.lines.length + " lines are shown.";
    P.setText($("historyLinesNote"), note);
    P.setHidden($("historyLinesNote"), note === "");
    $("historyLines").innerHTML = linesHtml(answer.lines);
    showSection("lines");
  }

  async function search() {
    const query = $("historySearch").value;
    if (query.trim() === "") {
      showSection("overview");
      return;
    }
    const mine = ++generation;
    const id = selected();
    const hits = await invoke("history_search", id === null ? { query, limit: 200 } : { query, id, limit: 200 });
    if (mine !== generation) return;
    $("historyResultsTitle").textContent = hits.length ? P.plural(hits.length, "line") + " found" : "Nothing found";
    $("historyResults").innerHTML = hits.map((h) =>
      '<li class="history-hit"><span class="log-time">' + esc(clock(h.at)) + " · " + esc(nameOf(h.id)) + "</span>" +
      (h.job === null ? "" : '<button type="button" class="btn small" data-id="' + esc(h.id) + '" data-job="' + h.job + '">Job</button>') +
      '<span class="log-text">' + P.markRanges(h.text, h.ranges) + "</span></li>").join("");
    showSection("results");
  }

  function showSection(which) {
    P.setHidden($("historyOverview"), which !== "overview");
    P.setHidden($("historyLinesWrap"), which !== "lines");
    P.setHidden($("historyResultsWrap"), which !== "results");
  }

  function fail(e) {
    P.showError("history failed: " + errorText(e));
  }

  P.openHistory = async function () {
    const select = $("historyRuntime");
    const keep = select.value;
    select.innerHTML = '<option value="">All runtimes</option>' +
      P.runtimeIds().map((id) => '<option value="' + esc(id) + '">' + esc(nameOf(id)) + "</option>").join("");
    select.value = P.runtimeIds().includes(keep) ? keep : "";
    showSection("overview");
    // The answers usually come within a frame or two: the panel then opens with them in place, laid
    // out and painted once, rather than painted empty and again as they come.
    const loaded = loadOverview();
    await Promise.race([loaded.catch(() => {}), new Promise((resolve) => P.timers.once("historyOpen", resolve))]);
    P.timers.stop("historyOpen");
    P.openDialog(P.historyPanel(), [$("historyDrawer")], $("historyClose"));
    await loaded.catch(fail);
  };

  P.closeHistory = function () {
    if ($("historyDrawer").hidden) return;
    generation++;
    P.closeDialog(P.historyPanel(), [$("historyDrawer")]);
  };

  P.wireHistory = function () {
    $("historyBtn").addEventListener("click", () => { P.openHistory(); });
    $("historyClose").addEventListener("click", P.closeHistory);
    $("historyJobs").addEventListener("click", (event) => {
      if (event.target.closest(".history-more")) moreJobs(true);
    });
    $("historyScrim").addEventListener("click", P.closeHistory);
    for (const id of ["historyRuntime", "historyFailed"]) {
      $(id).addEventListener("change", () => {
        if ($("historySearch").value.trim() !== "") search().catch(fail);
        else { showSection("overview"); loadOverview().catch(fail); }
      });
    }
    $("historySearchForm").addEventListener("submit", (event) => {
      event.preventDefault();
      search().catch(fail);
    });
    $("historyBack").addEventListener("click", () => {
      if ($("historySearch").value.trim() !== "") search().catch(fail);
      else { showSection("overview"); loadOverview().catch(fail); }
    });
    document.addEventListener("click", (event) => {
      const target = event.target.closest("#historyDrawer [data-job]");
      if (target) showJob(target.dataset.id, Number(target.dataset.job)).catch(fail);
    });
  };
})(window.Reduri);
