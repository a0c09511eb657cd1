// What each card shows beside its state: the run's CPU, memory and processes in the status line,
// and the jobs since the application started with a picture of the last hour (one bar per five
// minutes, finished and failed). Filled after every refresh without rebuilding the card: only
// what changed is written.
"use strict";

(function (P) {
  const { invoke, setHidden, setText } = P;

  let usageById = new Map();
  let jobsById = new Map();

  // Both are a courtesy: when one fails, the cards keep the last figures they had.
  P.refreshMetrics = async function () {
    const [usage, jobs] = await Promise.all([
      invoke("runtime_usage").catch(() => null),
      invoke("runtime_jobs").catch(() => null),
    ]);
    if (Array.isArray(usage)) usageById = new Map(usage.map((u) => [u.id, u]));
    if (Array.isArray(jobs)) jobsById = new Map(jobs.map((j) => [j.id, j]));
  };

  function processes(n) {
    return n === 1 ? "1 process" : n + " processes";
  }

  P.usageText = function (usage) {
    if (!usage) return "";
    const parts = [];
    if (typeof usage.cpu_percent === "number") parts.push(usage.cpu_percent.toFixed(1) + " % CPU");
    parts.push(Math.round(usage.rss_bytes / 1e6) + " MB", processes(usage.processes));
    return " · " + parts.join(" · ");
  };

  function ago(ms) {
    const minutes = Math.floor(Math.max(0, ms) / 60000);
    if (minutes < 1) return "just now";
    if (minutes < 120) return minutes + " min ago";
    return Math.floor(minutes / 60) + " h ago";
  }

  P.jobsText = function (jobs, now) {
    if (!jobs) return "";
    const count = Math.max(jobs.claimed, jobs.finished + jobs.failed + jobs.cancelled);
    const parts = [count === 1 ? "1 job" : count + " jobs"];
    if (jobs.failed > 0) parts.push(jobs.failed + " failed");
    if (jobs.cancelled > 0) parts.push(jobs.cancelled + " cancelled");
    if (typeof jobs.last_marker_at === "number") parts.push("last " + ago(now - jobs.last_marker_at));
    return parts.join(" · ");
  };

  function barsHtml(hour) {
    const tallest = Math.max(1, ...hour.map((slot) => slot.finished + slot.failed));
    return hour.map((slot) => {
      const height = (n) => Math.round((n / tallest) * 100) + "%";
      return '<span class="bar"><i class="failed" style="height:' + height(slot.failed) + '"></i>' +
        '<i class="finished" style="height:' + height(slot.finished) + '"></i></span>';
    }).join("");
  }

  function barsLabel(hour) {
    const finished = hour.reduce((n, slot) => n + slot.finished, 0);
    const failed = hour.reduce((n, slot) => n + slot.failed, 0);
    return "Last hour: " + finished + " finished, " + failed + " failed";
  }

  // Fills the card's usage and jobs; the card's markup holds their empty places.
  P.fillMetrics = function (card, id, running) {
    setText(card.querySelector(".usage"), running ? P.usageText(usageById.get(id)) : "");
    const jobs = jobsById.get(id);
    const row = card.querySelector(".rt-jobs");
    setHidden(row, !jobs);
    if (!jobs) return;
    setText(row.querySelector(".jobs-text"), P.jobsText(jobs, Date.now()));
    const bars = row.querySelector(".jobs-bars");
    const signature = JSON.stringify(jobs.last_hour);
    if (bars.dataset.sig === signature) return;
    bars.dataset.sig = signature;
    bars.innerHTML = barsHtml(jobs.last_hour);
    bars.setAttribute("aria-label", barsLabel(jobs.last_hour));
  };
})(window.Reduri);
