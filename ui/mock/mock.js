// The in-memory mock of the core for an ordinary browser (previews and page tests): it validates and
// decodes with the reference scripts beside it, so that it answers like the core. Installs itself
// as Reduri.mock, with hooks for tests as window.__REDURI_MOCK__.
"use strict";

(function (P) {
  const DEFAULT_BASE_URL = P.DEFAULT_BASE_URL;
  const KEY_NAMES = P.KEY_NAMES;
  const errorText = P.errorText;

  function createMock(demo) {
    const R = window.ReduriRuntime;
    const C = window.ReduriConnectCode;
    const profiles = [];
    const procs = new Map(); // id → { state, pid, restarts, activity }
    // id → { lines: [{ time, text }], received }: the core's ring of 500 lines, with the number of
    // lines it ever received.
    const logs = new Map();
    const secrets = new Map(); // "id:key" → value
    const failures = new Map(); // command → message, for the next call only
    const calls = [];
    let doctorResult = null;
    let secretFailure = null; // the next save stores the profile, then fails with this reason
    let keyringError = null; // what secret_status reports the keyring failed with, while set
    const settings = { start_at_login: false, resume_runtimes: false, inhibit_suspend: true, history: { keep: true, max_age_days: 14, max_size_mib: 256 } };
    let settingsWarning = null;
    const saved = []; // { title, name, path, text } of each file written through the save dialog
    let saveFailure = null; // the next save fails with this message once its file was chosen
    const usage = new Map(); // id → figures to answer in runtime_usage
    const limits = new Map(); // id → { memory, cpus, tasks }, each optional
    const confinement = new Map(); // id → { on, also_writable }
    const NO_WORKSPACE = "this runtime has no workspace folder, so it cannot be confined — set one under Workspace & delivery";
    const confinementAnswer = (id) => {
      const set = confinement.get(id) || { on: false, also_writable: [] };
      const rt = profiles.find((p) => p.id === id);
      const reason = (rt.workdir_root || "").trim() === "" ? NO_WORKSPACE : null;
      return { on: set.on, also_writable: [...set.also_writable], state: set.on ? "confined" : "not confined",
               can_confine: reason === null, reason,
               rights: "Landlock ABI 7: writing, creating and removing files only in the writable folders", hint: null };
    };
    let missingControllers = []; // "memory", "cpu", "pids": what the runs' cgroups lack here
    const LIMIT_CONTROLLERS = { memory: ["memory", "memory"], cpus: ["CPU", "cpu"], tasks: ["process", "pids"] };
    const LIMITS_SHAPE = 'limits must be {"memory": a size such as "4G", "cpus": cores above 0, "tasks": a count above 0}';
    const limitsAnswer = (id) => {
      const set = limits.get(id) || {};
      const notApplied = Object.keys(set)
        .filter((key) => missingControllers.includes(LIMIT_CONTROLLERS[key][1]))
        .map((key) => LIMIT_CONTROLLERS[key][0] + " limit not applied: the " + LIMIT_CONTROLLERS[key][1] +
          " controller is not available to the runs' cgroup");
      return { limits: clone(set), not_applied: notApplied };
    };
    const jobs = new Map(); // id → counts to answer in runtime_jobs
    const emptyJobs = (id) => ({
      id, claimed: 0, finished: 0, failed: 0, cancelled: 0, last_marker_at: null,
      last_hour: Array.from({ length: 12 }, () => ({ finished: 0, failed: 0 })),
    });
    let nextPid = 41200;
    // The kept history: jobs newest last, each with its lines, numbered as the core numbers them.
    const history = { jobs: [], nextJob: 1, nextLine: 1 };
    let historyWarning = null;

    function addHistoryJob({ id, name, claimed_at, ended_at = null, result = null, lines = [] }) {
      const job = { job: history.nextJob++, id, name, claimed_at, ended_at, result, lines: [] };
      for (const line of lines) {
        const entry = typeof line === "string" ? { at: claimed_at, text: line } : line;
        job.lines.push({ line: history.nextLine++, at: entry.at, text: entry.text });
      }
      history.jobs.push(job);
      return job.job;
    }
    const jobRow = (j) => ({ job: j.job, id: j.id, name: j.name, claimed_at: j.claimed_at, ended_at: j.ended_at,
      duration_ms: j.ended_at === null ? null : j.ended_at - j.claimed_at, result: j.result });
    const newestFirst = (a, b) => b.claimed_at - a.claimed_at || b.job - a.job;
    function limitOf(command, a) {
      if (!("limit" in a) || a.limit === null) return 100;
      if (!Number.isInteger(a.limit) || a.limit < 1 || a.limit > 1000) throw argError(command, "limit", "expected a whole number from 1 to 1000");
      return a.limit;
    }
    function optionalString(command, a, key) {
      if (!(key in a) || a[key] === null) return null;
      if (typeof a[key] !== "string") throw argError(command, key, "expected a string");
      return a[key];
    }
    // Where the words occur in the text, case ignored, merged where they overlap.
    function matchRanges(text, words) {
      const lower = text.toLowerCase();
      const ranges = [];
      for (const word of words) {
        const needle = word.toLowerCase();
        for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, at + needle.length)) ranges.push([at, at + needle.length]);
      }
      ranges.sort((a, b) => a[0] - b[0]);
      const merged = [];
      for (const r of ranges) {
        if (merged.length && r[0] <= merged[merged.length - 1][1]) merged[merged.length - 1][1] = Math.max(merged[merged.length - 1][1], r[1]);
        else merged.push(r);
      }
      return merged;
    }
    // A word as the core's index matches it: whole, case ignored.
    const wholeWord = (w) => new RegExp("(^|[^\\p{L}\\p{N}])" + w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "($|[^\\p{L}\\p{N}])", "iu");
    const historyCommands = {
      history_jobs: (a) => {
        const id = optionalString("history_jobs", a, "id");
        const limit = limitOf("history_jobs", a);
        return history.jobs.filter((j) => (id === null || j.id === id) && (a.since == null || j.claimed_at >= a.since) &&
          (a.until == null || j.claimed_at < a.until) && (!a.failed || j.result === "failed"))
          .sort(newestFirst).slice(0, limit).map(jobRow);
      },
      history_job_lines: (a) => {
        const id = need("history_job_lines", a, "id", "string");
        const wanted = need("history_job_lines", a, "job");
        const matches = history.jobs.filter((j) => j.id === id && (j.job === Number(wanted) || j.name === wanted)).sort(newestFirst);
        if (!matches.length) throw "job not found";
        return { job: jobRow(matches[0]), lines: clone(matches[0].lines), dropped: 0, more: false };
      },
      history_search: (a) => {
        const query = need("history_search", a, "query", "string");
        const id = optionalString("history_search", a, "id");
        const limit = limitOf("history_search", a);
        const words = query.split(/\s+/).filter(Boolean);
        if (!words.length) throw "nothing to search for";
        const hits = [];
        for (const j of history.jobs) {
          if (id !== null && j.id !== id) continue;
          for (const l of j.lines) {
            if (words.every((w) => wholeWord(w).test(l.text))) {
              hits.push({ line: l.line, id: j.id, job: j.job, at: l.at, text: l.text, ranges: matchRanges(l.text, words) });
            }
          }
        }
        return hits.sort((x, y) => y.line - x.line).slice(0, limit);
      },
      history_hours: (a) => {
        const id = optionalString("history_hours", a, "id");
        const since = a.since == null ? Date.now() - 7 * 24 * 3600000 : a.since;
        const hours = new Map();
        for (const j of history.jobs) {
          if ((id !== null && j.id !== id) || Math.floor(j.claimed_at / 3600000) < Math.floor(since / 3600000)) continue;  // from the hour holding `since`, as the core counts
          const hour = Math.floor(j.claimed_at / 3600000) * 3600000;
          const key = j.id + "@" + hour;
          if (!hours.has(key)) hours.set(key, { id: j.id, hour, jobs: 0, failed: 0 });
          hours.get(key).jobs += 1;
          if (j.result === "failed") hours.get(key).failed += 1;
        }
        return [...hours.values()].sort((x, y) => (x.id < y.id ? -1 : x.id > y.id ? 1 : x.hour - y.hour));
      },
      clear_history: (a) => {
        const id = optionalString("clear_history", a, "id");
        history.jobs = history.jobs.filter((j) => id !== null && j.id !== id);
        return null;
      },
    };
    let draft = null; // the editor's unsaved input, as the page last sent it

    const clone = (v) => JSON.parse(JSON.stringify(v));
    const stopProc = (id, p) => {
      Object.assign(p, { state: "stopped", kind: "stopped", pid: null, activity: "", stopping_after_job: false });
      log(id, "[" + stamp() + "] received SIGTERM — shutting down");
    };
    const stamp = () => new Date().toISOString().slice(11, 19);
    const log = (id, line, time = Date.now()) => {
      if (!logs.has(id)) logs.set(id, { lines: [], received: 0, log: ++logsStarted });
      const ring = logs.get(id);
      ring.lines.push({ time, text: line });
      ring.received += 1;
      if (ring.lines.length > 500) ring.lines.splice(0, ring.lines.length - 500);
    };
    let logsStarted = 0; // each log's `log`: a new one after every start
    const setLog = (id, lines) => {
      logs.delete(id);
      for (const line of lines) log(id, line);
    };
    function logSince(id, after) {
      const ring = logs.get(id) || { lines: [], received: 0, log: 0 };
      if (after >= ring.received) return { lines: [], next: ring.received, dropped: 0, log: ring.log };
      const firstHeld = ring.received - ring.lines.length;
      const from = Math.max(after, firstHeld);
      return { lines: clone(ring.lines.slice(from - firstHeld)), next: ring.received, dropped: from - after, log: ring.log };
    }
    const argError = (command, key, reason) => "invalid args `" + key + "` for command `" + command + "`: " + reason;
    const need = (command, args, key, type) => {
      if (!(key in args) || args[key] === undefined) throw argError(command, key, "command " + command + " missing required key " + key);
      if (type === "string" && typeof args[key] !== "string") throw argError(command, key, "expected a string");
      return args[key];
    };
    const readRt = (command, args) => {
      need(command, args, "rt");
      try {
        return R.readRuntime(args.rt);
      } catch (e) {
        throw argError(command, "rt", e.message);
      }
    };

    function doctor(rt) {
      const has = (key) => Boolean(secrets.get(rt.id + ":" + key));
      const engine = rt.engine === "grok" ? ["Grok", "grok_binary", "grok"] : rt.engine === "codex" ? ["Codex", "codex_binary", "codex"] : ["Claude", "claude_binary", "claude"];
      const program = R.trimWhiteSpace(rt[engine[1]]) || engine[2];
      const host = (rt.base_url.split("://")[1] || rt.base_url).split("/")[0];
      const checks = [
        { label: "Credential stored", ok: has("credential"), detail: has("credential") ? "in the OS keychain" : "missing — paste a connect code to store it" },
        { label: engine[0] + " CLI found", ok: true, detail: program.includes("/") ? program : "/usr/local/bin/" + program },
        host ? { label: "Tarvel reachable", ok: true, detail: "connected to " + host + (host.includes(":") ? "" : rt.base_url.startsWith("http://") ? ":80" : ":443") }
          : { label: "Tarvel reachable", ok: false, detail: "no host in base URL" },
      ];
      if (rt.engine === "grok") {
        checks.push({ label: "xAI API key set", ok: has("xai_api_key"), detail: has("xai_api_key") ? "available — Grok is bring-your-own-key" : "Grok needs your xAI key — add it in Advanced settings → BYOK, or export XAI_API_KEY in your shell" });
      } else if (rt.engine === "codex") {
        checks.push({ label: "Codex sign-in", ok: true, detail: has("openai_api_key") ? "OPENAI_API_KEY detected" : "uses your `codex login` session on this machine (or set OPENAI_API_KEY)" });
      } else {
        checks.push({ label: "Claude sign-in", ok: true, detail: has("anthropic_api_key") ? "ANTHROPIC_API_KEY detected" : "uses your `claude` login on this machine (run `claude` → `/login`)" });
      }
      if (rt.use_cwd) {
        const path = R.trimWhiteSpace(rt.workdir_root);
        checks.push(path
          ? { label: "Workspace folder", ok: true, detail: path + " — git repo (runs with --use-cwd)" }
          : { label: "Workspace folder", ok: false, detail: "“Use current working dir” is on but no workspace folder is set — choose your git repo under Workspace & delivery" });
      }
      checks.push({ label: "Reduri (tarvel-agent)", ok: true, detail: "tarvel-agent 0.2.3" });
      return checks;
    }

    const commands = {
      list_runtimes: () => clone(profiles),
      runtime_status: () => [...procs].map(([id, p]) => ({
        id, state: p.state, kind: p.kind, pid: p.pid, restarts: p.restarts, activity: p.state === "running" ? p.activity : "",
        stopping_after_job: p.state === "running" && !!p.stopping_after_job,
        confined: !!p.confined, confinement_hint: p.confinement_hint ?? null,
      })),
      runtime_logs: (a) => (logs.get(need("runtime_logs", a, "id", "string")) || { lines: [] }).lines.map((l) => l.text),
      runtime_log_since: (a) => {
        const id = need("runtime_log_since", a, "id", "string");
        const after = need("runtime_log_since", a, "after");
        if (!Number.isInteger(after) || after < 0) throw argError("runtime_log_since", "after", "expected a whole number, zero or more");
        return logSince(id, after);
      },
      start_runtime: (a) => {
        const id = need("start_runtime", a, "id", "string");
        const rt = profiles.find((p) => p.id === id);
        if (!rt) throw "runtime not found";
        procs.set(id, { state: "running", kind: "running", pid: nextPid++, restarts: 0, activity: "idle" });
        setLog(id, []);
        log(id, "[" + stamp() + "] tarvel-agent 0.2.3 — runtime " + rt.runtime_id + " (" + rt.engine + ")");
        log(id, "[" + stamp() + "] polling " + rt.base_url + " every " + rt.poll_interval + "s");
        return null;
      },
      runtime_confinement: (a) => {
        const id = need("runtime_confinement", a, "id", "string");
        if (!profiles.some((p) => p.id === id)) throw "runtime not found";
        return confinementAnswer(id);
      },
      set_runtime_confinement: (a) => {
        const id = need("set_runtime_confinement", a, "id", "string");
        if (!profiles.some((p) => p.id === id)) throw "runtime not found";
        const next = confinement.get(id) || { on: false, also_writable: [] };
        const on = "on" in a ? a.on : next.on;
        if (on && confinementAnswer(id).reason) throw NO_WORKSPACE;
        const folders = next.also_writable.filter((f) => !(a.disallow || []).includes(f));
        for (const f of a.allow || []) {
          if (!f.startsWith("/")) throw "--allow needs an absolute folder: " + f;
          if (!folders.includes(f)) folders.push(f);
        }
        confinement.set(id, { on, also_writable: folders });
        return confinementAnswer(id);
      },
      runtime_limits: (a) => {
        const id = need("runtime_limits", a, "id", "string");
        if (!profiles.some((p) => p.id === id)) throw "runtime not found";
        return limitsAnswer(id);
      },
      set_runtime_limits: (a) => {
        const id = need("set_runtime_limits", a, "id", "string");
        if (!profiles.some((p) => p.id === id)) throw "runtime not found";
        const next = { ...(limits.get(id) || {}) };
        for (const key of ["memory", "cpus", "tasks"]) {
          if (!(key in a)) continue;
          const value = a[key];
          if (value === null) { delete next[key]; continue; }
          if (key === "memory") {
            if (typeof value !== "string") throw LIMITS_SHAPE;
            if (!/^\d+(\.\d+)?[KMGT]?(i?B)?$/i.test(value)) throw "memory limit must be a size such as 4G or 512M: " + value;
          } else if (typeof value !== "number" || !(value > 0) || (key === "tasks" && !Number.isInteger(value))) {
            throw LIMITS_SHAPE;
          }
          next[key] = value;
        }
        limits.set(id, next);
        return limitsAnswer(id);
      },
      // The application quits (now, or once every agent is idle); the mock only records the call.
      quit_app: (a) => {
        const when = need("quit_app", a, "when", "string");
        if (when !== "now" && when !== "when_idle") throw argError("quit_app", "when", "expected \"now\" or \"when_idle\"");
        return null;
      },
      stop_runtime: (a) => {
        const id = need("stop_runtime", a, "id", "string");
        const afterJob = a.after_job ?? false;
        if (typeof afterJob !== "boolean") throw argError("stop_runtime", "after_job", "expected true or false");
        const p = procs.get(id);
        // An agent at work stops once its job ended (the preview's ticks below).
        if (p && afterJob && p.state === "running" && p.activity === "executing") {
          p.stopping_after_job = true;
        } else if (p) {
          stopProc(id, p);
        }
        return null;
      },
      remove_runtime: (a) => {
        const id = need("remove_runtime", a, "id", "string");
        procs.delete(id);
        logs.delete(id);
        for (const key of ["credential", ...KEY_NAMES]) secrets.delete(id + ":" + key);
        for (let i = profiles.length - 1; i >= 0; i--) if (profiles[i].id === id) profiles.splice(i, 1);
        return null;
      },
      runtime_doctor: (a) => {
        const id = need("runtime_doctor", a, "id", "string");
        const rt = profiles.find((p) => p.id === id);
        if (!rt) throw "runtime not found";
        return doctorResult ? clone(doctorResult) : doctor(rt);
      },
      validate_runtime: (a) => R.validate(readRt("validate_runtime", a)),
      save_runtime: (a) => {
        const rt = readRt("save_runtime", a);
        const messages = R.validate(rt);
        if (messages.length) throw messages.join("; ");
        const at = profiles.findIndex((p) => p.id === rt.id);
        if (at >= 0) profiles[at] = rt;
        else profiles.push(rt);
        if (at < 0 && (rt.workdir_root || "").trim() !== "") confinement.set(rt.id, { on: true, also_writable: [] });
        if (secretFailure !== null) {
          const reason = secretFailure;
          secretFailure = null;
          throw "runtime saved, but storing secrets in the keychain failed — " + reason;
        }
        if (typeof a.credential === "string" && a.credential !== "") secrets.set(rt.id + ":credential", a.credential);
        if (a.secrets && typeof a.secrets === "object") {
          for (const [key, value] of Object.entries(a.secrets)) {
            if (!KEY_NAMES.includes(key) || typeof value !== "string") continue;
            if (value !== "") secrets.set(rt.id + ":" + key, value);
            else secrets.delete(rt.id + ":" + key);
          }
        }
        return null;
      },
      parse_connect_code: (a) => {
        const r = C.decode(need("parse_connect_code", a, "code", "string"));
        if (r.error) throw r.error;
        return r.payload;
      },
      secret_status: (a) => {
        const id = need("secret_status", a, "id", "string");
        const has = (key) => Boolean(secrets.get(id + ":" + key));
        const status = { credential: has("credential"), anthropic_api_key: has("anthropic_api_key"), openai_api_key: has("openai_api_key"), xai_api_key: has("xai_api_key") };
        if (keyringError !== null) status.keyring_error = keyringError;
        return status;
      },
      store_load_warning: () => historyWarning,
      get_settings: () => ({ ...clone(settings), load_warning: settingsWarning }),
      set_settings: (a) => {
        const keys = ["start_at_login", "resume_runtimes", "inhibit_suspend"];
        for (const key of keys) {
          if (key in a && typeof a[key] !== "boolean") throw argError("set_settings", key, "expected true or false");
        }
        const h = a.history || {};
        if ("keep" in h && typeof h.keep !== "boolean") throw argError("set_settings", "history.keep", "expected true or false");
        for (const [key, low, high] of [["max_age_days", 1, 3650], ["max_size_mib", 16, 1048576]]) {
          if (key in h && (!Number.isInteger(h[key]) || h[key] < low || h[key] > high)) {
            throw argError("set_settings", "history." + key, "expected a whole number from " + low + " to " + high);
          }
        }
        for (const key of keys) if (key in a) settings[key] = a[key];
        Object.assign(settings.history, h);
        return { ...clone(settings), load_warning: settingsWarning };
      },
      runtime_usage: () => [...procs].filter(([, p]) => p.pid !== null)
        .map(([id]) => ({ id, cpu_percent: null, rss_bytes: 0, processes: 1, ...(usage.get(id) || {}) })),
      runtime_jobs: () => [...logs.keys()].map((id) => ({ ...emptyJobs(id), ...(jobs.get(id) || {}) })),
      ...historyCommands,
      keep_editor_draft: (a) => {
        const value = need("keep_editor_draft", a, "draft");
        if (value !== null && (typeof value !== "object" || Array.isArray(value))) {
          throw argError("keep_editor_draft", "draft", "expected an object or null");
        }
        draft = clone(value);
        return null;
      },
      editor_draft: () => clone(draft),
    };

    function addProfile(fields) {
      profiles.push(R.readRuntime(fields));
    }

    if (demo) {
      addProfile({
        id: "rt_demo1", name: "MacBook — Claude", base_url: DEFAULT_BASE_URL, runtime_id: "8c1d2f40-5b7e-4c3a",
        engine: "claude", workdir_root: "/home/me/src/webapp", delivery: "pr", use_cwd: true, inplace: true,
        repo_mappings: [{ full_name: "acme/webapp", path: "/home/me/src/webapp", subdir: "" }],
      });
      addProfile({ id: "rt_demo2", name: "Codex sandbox", base_url: DEFAULT_BASE_URL, runtime_id: "f09e7d6c-1b2a-4e3f", engine: "codex", delivery: "branch" });
      secrets.set("rt_demo1:credential", "demo");
      commands.start_runtime({ id: "rt_demo1" });
      // A little life for the preview: the running agents poll and now and then pick up a job.
      setInterval(() => {
        for (const [id, p] of procs) {
          if (p.state !== "running") continue;
          if (p.activity === "executing" ? Math.random() < 0.4 : Math.random() < 0.25) {
            p.activity = p.activity === "executing" ? "idle" : "executing";
            log(id, "[" + stamp() + "] " + (p.activity === "executing" ? "▶ job started" : "■ job finished"));
            if (p.activity === "idle" && p.stopping_after_job) stopProc(id, p);
          } else {
            log(id, "[" + stamp() + "] " + (p.activity === "executing" ? "… working" : "poll: no jobs"));
          }
        }
      }, 2000);
    }

    const mock = {
      invoke(command, args) {
        calls.push({ command, args: clone(args === undefined ? {} : args) });
        return new Promise((resolve, reject) => {
          setTimeout(() => {
            try {
              if (failures.has(command)) {
                const message = failures.get(command);
                failures.delete(command);
                throw message;
              }
              const body = commands[command];
              if (!body) throw "unknown command `" + command + "`";
              resolve(body(args || {}));
            } catch (e) {
              reject(typeof e === "string" ? e : errorText(e));
            }
          }, 0);
        });
      },
      dialog: {
        openFolder() {
          const answer = window.prompt("Workspace folder path");
          return Promise.resolve(answer === null || answer === "" ? null : answer);
        },
        saveFile({ title, name, text }) {
          return new Promise((resolve, reject) => {
            const path = window.prompt(title, name);
            if (path === null || path === "") return resolve(null);
            if (saveFailure !== null) {
              reject(saveFailure);
              saveFailure = null;
              return;
            }
            saved.push({ title, name, path, text });
            resolve(path);
          });
        },
      },
      notify() {},
    };

    // Hooks for previews and page tests; present only in mock mode.
    window.__REDURI_MOCK__ = {
      calls,
      profiles,
      addProfile,
      // A status as runtime_status answers it; its kind is the state itself unless given.
      setStatus(id, status) {
        if (status === null) procs.delete(id);
        else procs.set(id, { pid: null, restarts: 0, activity: "", kind: status.state, ...status });
      },
      setLogs(id, lines) { setLog(id, lines); },
      appendLog(id, line, time) { log(id, line, time); },
      saved,
      failSaveNext(message) { saveFailure = message; },
      setSecret(id, key, value) { secrets.set(id + ":" + key, value); },
      getSecret(id, key) { return secrets.get(id + ":" + key); },
      failNext(command, message) { failures.set(command, message); },
      failSecretsNext(reason) { secretFailure = reason; },
      setKeyringError(text) { keyringError = text; },
      setDoctor(checks) { doctorResult = checks; },
      // The controllers the runs' cgroups lack, so that limits needing them are not applied.
      setMissingControllers(names) { missingControllers = names; },
      setUsage(id, figures) { usage.set(id, figures); },
      setJobs(id, counts) { jobs.set(id, counts); },
      settings,
      setSettingsWarning(text) { settingsWarning = text; },
      addHistoryJob,
      setHistoryWarning(text) { historyWarning = text; },
    };
    return mock;
  }

  P.mock = createMock(new URLSearchParams(location.search).has("demo"));
})(window.Reduri);
