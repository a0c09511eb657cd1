// The runtime profile's reference rules in JavaScript: the defaults of a profile, strict reading of
// its JSON form and `validate`. The core holds the authoritative copy; this one answers for the
// page's in-memory mock and is held to the same shared test vectors.
// Loads as a classic script (global `ReduriRuntime`) and as a CommonJS module (Node's tests).
(function (root, factory) {
  const api = factory();
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.ReduriRuntime = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  const ENGINES = ["claude", "codex", "grok"];
  const DELIVERIES = ["pr", "branch", "patch"];
  const U64_MAX = 18446744073709551615n;

  // Unicode White_Space, exactly: String.prototype.trim differs (it keeps U+0085, drops U+FEFF).
  const WHITE_SPACE = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;
  const LEADING_WS = new RegExp("^" + WHITE_SPACE.source + "+");
  const TRAILING_WS = new RegExp(WHITE_SPACE.source + "+$");
  const ALL_WS = new RegExp(WHITE_SPACE.source, "g");

  function trimWhiteSpace(text) {
    return text.replace(LEADING_WS, "").replace(TRAILING_WS, "");
  }
  function removeWhiteSpace(text) {
    return text.replace(ALL_WS, "");
  }
  function isBlank(text) {
    return trimWhiteSpace(text) === "";
  }

  function defaultPermissionMode() {
    return "bypassPermissions";
  }

  // The 21 members in declaration order; [name, kind, default] where a default of undefined marks a
  // required member.
  const FIELDS = [
    ["id", "text"],
    ["name", "text"],
    ["base_url", "text"],
    ["runtime_id", "text"],
    ["engine", "text"],
    ["claude_binary", "text", ""],
    ["codex_binary", "text", ""],
    ["grok_binary", "text", ""],
    ["grok_exec_write_args", "text", ""],
    ["claude_permission_mode", "text", defaultPermissionMode()],
    ["workdir_root", "text", ""],
    ["delivery", "text", ""],
    ["use_cwd", "flag", false],
    ["inplace", "flag", false],
    ["allow_dirty", "flag", false],
    ["repo_mappings", "mappings", []],
    ["poll_interval", "u64", 15],
    ["poll_max_interval", "u64", 60],
    ["job_ttl", "u64", 3600],
    ["github_api_base", "text", ""],
    ["allowed_callback_hosts", "text", ""],
  ];
  const MAPPING_FIELDS = [
    ["full_name", "text"],
    ["path", "text"],
    ["subdir", "text", ""],
  ];

  function isU64(value) {
    return typeof value === "number" && Number.isInteger(value) && value >= 0 && BigInt(value) <= U64_MAX;
  }

  function readMember(obj, [name, kind, fallback]) {
    if (!Object.prototype.hasOwnProperty.call(obj, name)) {
      if (fallback === undefined) throw new Error("missing field `" + name + "`");
      return Array.isArray(fallback) ? [] : fallback;
    }
    const value = obj[name];
    const ok =
      kind === "text" ? typeof value === "string" :
      kind === "flag" ? typeof value === "boolean" :
      kind === "u64" ? isU64(value) :
      Array.isArray(value);
    if (!ok) {
      const wanted = { text: "a string", flag: "a boolean", u64: "an unsigned 64-bit integer", mappings: "an array" }[kind];
      throw new Error("invalid type for field `" + name + "`: expected " + wanted);
    }
    return kind === "mappings" ? value.map(readRepoMapping) : value;
  }

  function readObject(value, fields, what) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) {
      throw new Error("invalid type: expected " + what + " object");
    }
    const out = {};
    for (const field of fields) out[field[0]] = readMember(value, field);
    return out;
  }

  function readRepoMapping(value) {
    return readObject(value, MAPPING_FIELDS, "a RepoMapping");
  }

  // Strict typed reading of a Runtime's JSON form: required members, defaults, no nulls, unknown
  // members skipped. Returns a fresh object with all 21 members in declaration order; throws an
  // Error with the reader's message on any fault.
  function readRuntime(value) {
    return readObject(value, FIELDS, "a Runtime");
  }

  // The profile's rules, in order; every rule adds at most one message.
  function validate(rt) {
    const out = [];
    if (isBlank(rt.id)) out.push("id is required");
    else if (!/^[A-Za-z0-9_-]+$/.test(rt.id)) out.push("id may only contain letters, digits, '_' or '-'");
    if (isBlank(rt.name)) out.push("name is required");
    if (!rt.base_url.startsWith("http://") && !rt.base_url.startsWith("https://")) out.push("base URL must be http(s)");
    if (isBlank(rt.runtime_id)) out.push("runtime id is required");
    if (!ENGINES.includes(rt.engine)) out.push("engine must be one of " + ENGINES.join("/"));
    if (rt.delivery !== "" && !DELIVERIES.includes(rt.delivery)) out.push("delivery must be pr/branch/patch");
    if (rt.inplace && !rt.use_cwd) out.push("inplace requires use_cwd");
    if (rt.allow_dirty && !rt.inplace) out.push("allow_dirty requires inplace");
    if (rt.use_cwd && isBlank(rt.workdir_root)) {
      out.push('a workspace folder is required when "Use current working dir" is on');
    }
    for (const name of ["poll_interval", "poll_max_interval", "job_ttl"]) {
      if (Number(rt[name]) === 0) out.push(name + " must be a positive number");
    }
    if (Number(rt.poll_max_interval) < Number(rt.poll_interval)) out.push("poll_max_interval must be >= poll_interval");
    return out;
  }

  return {
    ENGINES,
    DELIVERIES,
    FIELD_NAMES: FIELDS.map((f) => f[0]),
    defaultPermissionMode,
    trimWhiteSpace,
    removeWhiteSpace,
    isBlank,
    readRuntime,
    validate,
  };
});
