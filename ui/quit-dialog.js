// Quitting while agents execute jobs asks first: quit now (the jobs are cut short), quit once they
// are idle (each runtime stops after its job), or stay. The application shows the window and
// calls askQuit with how many execute; the choice goes back through `quit_app`.
"use strict";

(function (P) {
  const { $ } = P;

  P.askQuit = function (count) {
    $("quitText").textContent = count === 1 ? "1 runtime is executing a job." : count + " runtimes are executing jobs.";
    const dialog = $("quitDialog");
    if (!dialog.open) dialog.showModal();
    $("quitIdle").focus();
  };

  async function choose(when) {
    $("quitDialog").close();
    try {
      await P.invoke("quit_app", { when });
    } catch (e) {
      P.showError("quit failed: " + P.errorText(e));
    }
  }

  P.wireQuitDialog = function () {
    $("quitNow").addEventListener("click", () => choose("now"));
    $("quitIdle").addEventListener("click", () => choose("when_idle"));
    $("quitCancel").addEventListener("click", () => $("quitDialog").close());
  };
})(window.Reduri);
