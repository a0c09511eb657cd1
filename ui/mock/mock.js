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
    const settings = { start_at_login: false, resume_runtimes: false, inhibit_suspend: true };
    let settingsWarning = null;
    const saved = []; // { title, name, path, text } of each file written through the save dialog
    let saveFailure = null; // the next save fails with this message once its file was chosen
    const usage = new Map(); // id → figures to answer in runtime_usage
    const limits = new Map(); // id → { memory, cpus, tasks }, each optional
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

    const clone = (v) => JSON.parse(JSON.stringify(v));
    const stopProc = (id, p) => {
      Object.assign(p, { state: "stopped", kind: "stopped", pid: null, activity: "", stopping_after_job: false });
      log(id, "[" + stamp() + "] received SIGTERM — shutting down");
    };
    const stamp = () => new Date().toISOString().slice(11, 19);
    const log = (id, line, time = Date.now()) => {
      if (!logs.has(id)) logs.set(id, { lines: [], received: 0 });
      const ring = logs.get(id);
      ring.lines.push({ time, text: line });
      ring.received += 1;
      if (ring.lines.length > 500) ring.lines.splice(0, ring.lines.length - 500);
    };
    const setLog = (id, lines) => {
      logs.delete(id);
      for (const line of lines) log(id, line);
    };
    function logSince(id, after) {
      const ring = logs.get(id) || { lines: [], received: 0 };
      if (after >= ring.received) return { lines: [], next: ring.received, dropped: 0 };
      const firstHeld = ring.received - ring.lines.length;
      const from = Math.max(after, firstHeld);
      return { lines: clone(ring.lines.slice(from - firstHeld)), next: ring.received, dropped: from - after };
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
      store_load_warning: () => null,
      get_settings: () => ({ ...clone(settings), load_warning: settingsWarning }),
      set_settings: (a) => {
        const keys = ["start_at_login", "resume_runtimes", "inhibit_suspend"];
        for (const key of keys) {
          if (key in a && typeof a[key] !== "boolean") throw argError("set_settings", key, "expected true or false");
        }
        for (const key of keys) if (key in a) settings[key] = a[key];
        return { ...clone(settings), load_warning: settingsWarning };
      },
      runtime_usage: () => [...procs].filter(([, p]) => p.pid !== null)
        .map(([id]) => ({ id, cpu_percent: null, rss_bytes: 0, processes: 1, ...(usage.get(id) || {}) })),
      runtime_jobs: () => [...logs.keys()].map((id) => ({ ...emptyJobs(id), ...(jobs.get(id) || {}) })),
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
    };
    return mock;
  }

  P.mock = createMock(new URLSearchParams(location.search).has("demo"));
})(window.Reduri);
