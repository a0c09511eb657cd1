// Ties the editor's error line to the fields its messages name: those fields are marked invalid and
// described by the line, the first one takes the focus, and a field loses its mark once it changes.
// The message texts are the core's own and are never altered here.
"use strict";

(function (P) {
  const { $ } = P;

  // How the core's messages name a field (the form's wording or the profile's key), and the field.
  const NAMED_FIELDS = [
    [/\bname\b/, "f_name"],
    [/\bruntime id\b|\bruntime_id\b/, "f_runtime_id"],
    [/\bbase URL\b|\bbase_url\b/, "f_base_url"],
    [/\bengine\b/, "engineSeg"],
    [/\bcredential\b/, "f_credential"],
    [/\bworkspace folder\b|\bworkdir_root\b/, "f_workdir"],
    [/\bdelivery\b/, "f_delivery"],
    [/\bUse current working dir\b|\buse_cwd\b/, "f_use_cwd"],
    [/\binplace\b/, "f_inplace"],
    [/\ballow_dirty\b/, "f_allow_dirty"],
    [/\bclaude_binary\b/, "f_claude_binary"],
    [/\bcodex_binary\b/, "f_codex_binary"],
    [/\bgrok_binary\b/, "f_grok_binary"],
    [/\bgrok_exec_write_args\b/, "f_grok_args"],
    [/\bclaude_permission_mode\b/, "f_perm"],
    [/\bpoll_interval\b/, "f_poll"],
    [/\bpoll_max_interval\b/, "f_poll_max"],
    [/\bjob_ttl\b/, "f_ttl"],
    [/\bgithub_api_base\b/, "f_gh_api"],
    [/\ballowed_callback_hosts\b/, "f_hosts"],
    [/\banthropic_api_key\b/, "f_anthropic"],
    [/\bopenai_api_key\b/, "f_openai"],
    [/\bxai_api_key\b/, "f_xai"],
  ];

  // The ids of the fields a message names, in the order the message names them.
  function fieldsNamedBy(message) {
    return NAMED_FIELDS
      .map(([pattern, id]) => [message.search(pattern), id])
      .filter(([at]) => at >= 0)
      .sort((a, b) => a[0] - b[0])
      .map(([, id]) => id);
  }

  function unmark(field) {
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
  }

  P.clearFieldErrors = function () {
    for (const field of $("drawer").querySelectorAll('[aria-invalid="true"]')) unmark(field);
  };

  // Shows the messages in the error line, marks the fields they name and focuses the first one;
  // with no field named, the focus stays where it is.
  P.showFieldErrors = function (messages) {
    P.clearFieldErrors();
    $("formErrs").textContent = messages.join(" · ");
    const ids = [...new Set(messages.flatMap(fieldsNamedBy))];
    for (const id of ids) {
      $(id).setAttribute("aria-invalid", "true");
      $(id).setAttribute("aria-describedby", "formErrs");
    }
    if (ids.length === 0) return;
    const first = $(ids[0]);
    if (first.matches("details:not([open]) *")) $("advanced").open = true;
    (first.id === "engineSeg" ? first.querySelector("button") : first).focus();
  };

  P.wireFieldErrors = function () {
    const form = $("editorForm");
    const onChange = (event) => {
      const field = event.target.closest('[aria-invalid="true"]');
      if (field) unmark(field);
    };
    form.addEventListener("input", onChange);
    form.addEventListener("change", onChange);
    // The engine is chosen with buttons, which send no input event.
    $("engineSeg").addEventListener("click", () => unmark($("engineSeg")));
  };
})(window.Reduri);
