// The editor's confinement (in its advanced section): whether the runtime's agent may write only
// in its workspace and the folders it needs, and the folders it may also write ("Also writable"),
// kept by the core per runtime and applied from its next start. Why it cannot be confined here
// (no workspace folder, a kernel that cannot) is said under the switch.
"use strict";

(function (P) {
  const { $, invoke } = P;
  let folders = [];
  let loaded = null; // the setting the section was filled with, as JSON; null: not stored yet

  function showFolders() {
    $("alsoWritable").replaceChildren(...folders.map((folder) => {
      const item = document.createElement("li");
      const name = document.createElement("span");
      name.textContent = folder;
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "btn small ghost";
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", "Remove " + folder);
      remove.addEventListener("click", () => {
        folders = folders.filter((f) => f !== folder);
        showFolders();
      });
      item.append(name, remove);
      return item;
    }));
  }

  function showReason(reason) {
    $("confineReason").textContent = reason || "";
    $("confineReason").hidden = !reason;
  }

  const current = () => JSON.stringify({ on: $("f_confined").checked, also_writable: folders });

  // A new runtime is confined from its first start wherever it can be.
  P.resetConfinement = function () {
    $("f_confined").checked = true;
    folders = [];
    loaded = null;
    showFolders();
    showReason("");
  };

  P.loadConfinement = async function (id) {
    const answer = await invoke("runtime_confinement", { id });
    if ($("drawer").dataset.id !== id) return; // closed or moved on meanwhile
    $("f_confined").checked = answer.on;
    folders = [...answer.also_writable];
    loaded = current();
    showFolders();
    showReason(answer.reason);
  };

  // Stores the section when it differs from what the core keeps; a runtime that cannot be confined
  // is not switched on by the default of a new one.
  P.saveConfinement = async function (id) {
    if (current() === loaded) return;
    const stored = await invoke("runtime_confinement", { id });
    const on = $("f_confined").checked && (stored.on || stored.can_confine || loaded !== null);
    const args = { id, on };
    const allow = folders.filter((f) => !stored.also_writable.includes(f));
    const disallow = stored.also_writable.filter((f) => !folders.includes(f));
    if (allow.length) args.allow = allow;
    if (disallow.length) args.disallow = disallow;
    const answer = await invoke("set_runtime_confinement", args);
    folders = [...answer.also_writable];
    loaded = current();
  };

  async function addFolder() {
    let path;
    try {
      path = await P.bridge.dialog.openFolder({ title: "Choose a folder the agent may also write" });
    } catch (e) {
      P.showError(String(e));
      return;
    }
    if (path === null || path === undefined || folders.includes(path)) return;
    folders.push(path);
    showFolders();
  }

  document.addEventListener("DOMContentLoaded", () => $("addWritable").addEventListener("click", addFolder));
})(window.Reduri);
