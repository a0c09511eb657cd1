// The editor's resource limits (in its advanced section): memory, CPUs and processes, kept by the
// core per runtime and applied from its next start. Each limit that cannot apply on this machine
// is named under the fields, with why. An empty field means no limit.
"use strict";

(function (P) {
  const { $, invoke } = P;
  const FIELDS = [["f_mem", "memory"], ["f_cpus", "cpus"], ["f_tasks", "tasks"]];
  let loaded = "{}"; // the limits the fields were filled with, as JSON

  function showNotApplied(reasons) {
    const list = $("limitsNotApplied");
    list.replaceChildren(...reasons.map((reason) => {
      const item = document.createElement("li");
      item.textContent = reason;
      return item;
    }));
    list.hidden = reasons.length === 0;
  }

  function fieldValue(fid, key) {
    const text = $(fid).value.trim();
    if (text === "") return null;
    return key === "memory" ? text : Number(text);
  }

  function normalized(read) {
    const limits = {};
    for (const [, key] of FIELDS) {
      const value = read(key);
      if (value !== null) limits[key] = value;
    }
    return limits;
  }

  const current = () => normalized((key) => fieldValue(FIELDS.find(([, k]) => k === key)[0], key));

  P.resetLimits = function () {
    for (const [fid] of FIELDS) $(fid).value = "";
    loaded = "{}";
    showNotApplied([]);
  };

  // Fills the fields with the runtime's limits; with fill false (a restored draft holds the fields)
  // only learns what is stored, so that a limit cleared in the draft is still saved as cleared.
  P.loadLimits = async function (id, fill = true) {
    const answer = await invoke("runtime_limits", { id });
    if ($("drawer").dataset.id !== id) return; // closed or moved on meanwhile
    if (fill) for (const [fid, key] of FIELDS) $(fid).value = answer.limits[key] ?? "";
    const stored = (key) => (answer.limits[key] == null ? null : key === "memory" ? String(answer.limits[key]) : Number(answer.limits[key]));
    loaded = JSON.stringify(normalized(stored));
    showNotApplied(answer.not_applied);
  };

  // Stores the fields when they changed; a limit cleared is sent as null.
  P.saveLimits = async function (id) {
    if (JSON.stringify(current()) === loaded) return;
    const args = { id };
    for (const [fid, key] of FIELDS) args[key] = fieldValue(fid, key);
    const answer = await invoke("set_runtime_limits", args);
    loaded = JSON.stringify(current());
    showNotApplied(answer.not_applied);
  };
})(window.Reduri);
