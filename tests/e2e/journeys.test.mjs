// The application as a user meets it: the real window on a desktop of the test's own (run under
// tests/support/with-desktop), driven through WebKitWebDriver, with a real keyring on the private
// session bus and the demo agent as the supervised program. Each journey ends with a screenshot in
// $REDURI_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

import {
  APP, Child, NotificationMonitor, Session, TrayMenu, startWatcher, waitFor, windowAction, windowState,
} from '../shell/desktop.mjs';

const run = promisify(execFile);
const ARTIFACTS = process.env.REDURI_E2E_ARTIFACTS;
const AGENT = path.join(import.meta.dirname, 'agent.sh');
const SERVICE = 'io.tarvel.runner-desktop';
const SECRET_KEYS = ['credential', 'anthropic_api_key', 'openai_api_key', 'xai_api_key'];
const CONTROL = '\uE009';

// The application's environment with a profile folder of its own, so that each group of journeys
// starts from its own runtimes.json.
function appEnv(extra = {}) {
  const config = mkdtempSync(path.join(process.env.HOME, 'config-'));
  return {
    folder: path.join(config, 'tarvel-runner'),
    file: path.join(config, 'tarvel-runner', 'runtimes.json'),
    env: { ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: AGENT, ...extra },
  };
}

const connectCode = (payload) => `tarvel:${Buffer.from(JSON.stringify(payload)).toString('base64url')}`;

// A listening loopback socket for the reachability check; it accepts and hangs up.
async function listener() {
  const server = net.createServer((socket) => socket.end());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// The keyring's value for one of a runtime's secrets, or null, asked through libsecret.
async function keyring(id, key) {
  try {
    const { stdout } = await run('secret-tool', ['lookup', 'service', SERVICE, 'account', `${id}:${key}`]);
    return stdout;
  } catch (e) {
    if (e.code === 1) return null;
    throw e;
  }
}

// Every regular file under `folder` whose bytes hold `text`.
function filesHolding(folder, text) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (readFileSync(file).includes(text)) found.push(file);
  }
  return found;
}

const savedIds = (file) => JSON.parse(readFileSync(file, 'utf8')).map((rt) => rt.id);

// Processes by their /proc entries: a pid's parent and process group, and a group's members.
function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, ppid, pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state, ppid: Number(ppid), pgrp: Number(pgrp) };
  } catch {
    return null;
  }
}
const allPids = () => readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
const groupMembers = (pgid) => allPids().filter((pid) => procStat(pid)?.pgrp === pgid);
const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [''];
  }
};
// The demo agents among a process's children (beside them are the web view's own processes).
const agentsOf = (ppid) => allPids()
  .filter((pid) => procStat(pid)?.ppid === ppid && commandLine(pid)[0].endsWith('demo-agent')).sort();
const alive = (pid) => { const s = procStat(pid); return s !== null && s.state !== 'Z'; };

// ---- The page, through WebDriver -------------------------------------------------------------

const element = async (session, css) => Object.values(await session.request('POST', '/element', { using: 'css selector', value: css }))[0];
const click = async (session, css) => session.request('POST', `/element/${await element(session, css)}/click`, {});
async function type(session, css, text) {
  const id = await element(session, css);
  await session.request('POST', `/element/${id}/clear`, {});
  await session.request('POST', `/element/${id}/value`, { text });
}
const read = (session, body, ...args) => session.script(body, args);
const textOf = (session, css) => read(session, 'return document.querySelector(args[0])?.textContent ?? null', css);
const valueOf = (session, css) => read(session, 'return document.querySelector(args[0]).value', css);
const shown = (session, css) => read(session, 'const el = document.querySelector(args[0]); return el !== null && !el.hidden && el.getClientRects().length > 0', css);
const until = (what, probe, timeoutMs) => waitFor(what, probe, { timeoutMs, everyMs: 200 });

async function pageShot(session, name) {
  // A hidden window has nothing on the screen to take (WebDriver's screenshot of it never answers).
  if (await read(session, 'return document.visibilityState') === 'hidden') return;
  // Entrance animations (cards, checks) run to their end first; the endless ones (the glowing
  // background, the logo) never end and are not waited for.
  await read(session, `await Promise.all(document.getAnimations()
      .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished.catch(() => null)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null`);
  const png = await session.request('GET', '/screenshot');
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(path.join(ARTIFACTS, `${name}.png`), Buffer.from(png, 'base64'));
}

// The size of a binary PPM image (as x_window writes it) and where its RGB pixels begin.
function ppmLayout(ppm) {
  const [header, width, height] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 40));
  return { width: Number(width), height: Number(height), header: header.length };
}

// A binary PPM image as PNG: 8-bit RGB rows, each with filter 0.
function pngOf(ppm) {
  const { width, height, header } = ppmLayout(ppm);
  const row = width * 3;
  const raw = Buffer.alloc((row + 1) * height);
  for (let y = 0; y < height; y++) ppm.copy(raw, y * (row + 1) + 1, header + y * row, header + (y + 1) * row);
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const frame = Buffer.alloc(8 + data.length + 4);
    frame.writeUInt32BE(data.length, 0);
    body.copy(frame, 4);
    frame.writeUInt32BE(zlib.crc32(body), 8 + data.length);
    return frame;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The window of an instance not driven by WebDriver, as the X server shows it. A window that was
// just shown is one flat colour until the page has painted into it, so that is waited out.
async function windowShot(name) {
  const take = async () => (await run(process.env.REDURI_X_WINDOW, ['shot'], { encoding: 'buffer', maxBuffer: 64 << 20 })).stdout;
  const painted = (ppm) => {
    const pixels = ppm.subarray(ppmLayout(ppm).header);
    return pixels.some((byte, i) => byte !== pixels[i % 3]);
  };
  let image = await take();
  for (let tries = 0; tries < 40 && !painted(image); tries++) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    image = await take();
  }
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(path.join(ARTIFACTS, `${name}.png`), pngOf(image));
}

const card = (id) => `article.rt[data-id="${id}"]`;
const statusText = (session, id) => textOf(session, `${card(id)} .status-text`);
const cardAction = (session, id, action) => click(session, `${card(id)} [data-action="${action}"]`);
async function runningPid(session, id) {
  const text = await until(`${id} to run`, async () => {
    const status = await statusText(session, id);
    return /^running · pid \d+$/.test(status ?? '') && status;
  }, 15000);
  return Number(text.split(' ').pop());
}

// Switches off the three workspace switches, which need a workspace folder from the folder picker.
async function noWorkspace(session) {
  for (const field of ['f_allow_dirty', 'f_inplace', 'f_use_cwd']) {
    if (await read(session, 'return document.getElementById(args[0]).checked', field)) {
      await click(session, `label.switch:has(#${field})`);
    }
  }
}

async function saveForm(session) {
  await click(session, '#save');
  await until('the editor to close', async () => !(await shown(session, '#drawer')), 10000);
}

async function addRuntime(session, { name, runtime_id, base_url, credential }) {
  await click(session, '#addBtn');
  await until('the editor', () => shown(session, '#drawer'), 5000);
  await type(session, '#f_name', name);
  await type(session, '#f_runtime_id', runtime_id);
  await type(session, '#f_base_url', base_url);
  await type(session, '#f_credential', credential);
  await noWorkspace(session);
  await saveForm(session);
  return until(`the card of ${name}`, () => read(session,
    'return [...document.querySelectorAll("article.rt")].find((c) => c.querySelector(".rt-name").textContent === args[0])?.dataset.id',
    name), 10000);
}

// The visible log lines and the scroll position of the logs panel.
const logView = (session) => read(session, `const body = document.getElementById('logBody');
  return { lines: [...document.querySelectorAll('#logContent .log-text')].map((el) => el.textContent), top: body.scrollTop,
    bottom: body.scrollHeight - body.clientHeight };`);

// ---- A day with the application ------------------------------------------------------------

describe('one window from the first launch to the removal of a runtime', () => {
  // A pace at which the page's 5-second poll sees both activities: a job runs 3 steps (7.8 s) and
  // the agent waits 2 steps (5.2 s) before it claims the next one.
  const app = appEnv({ DEMO_PACE_MS: '2600' });
  const credential = `cred-${process.pid}-night-shift`;
  let server;
  let baseUrl;
  let session;
  let notifications;
  let id;
  let pid;

  before(async () => {
    server = await listener();
    baseUrl = `http://127.0.0.1:${server.address().port}`;
    notifications = new NotificationMonitor();
    session = await Session.start({ env: app.env });
  });
  after(async () => {
    await session?.end();
    await notifications?.stop();
    server?.close();
  });

  test('1. first launch: the empty state, a pasted connect code, the card, the credential in the keyring only', async () => {
    assert.equal(existsSync(app.file), false);
    await until('the empty state', () => read(session,
      'return !document.getElementById("hero").hidden && document.getElementById("listWrap").hidden'), 10000);
    assert.equal(await textOf(session, '#heroPaste'), 'Paste a connect code');

    await click(session, '#heroPaste');
    await until('the focus in the connect-code field', () => read(session, 'return document.activeElement.id === "code"'), 5000);
    const code = connectCode({ base_url: baseUrl, runtime_id: 'rt-board-7f3a', credential, engine: 'codex' });
    const wrapped = code.match(/.{1,24}/g).join('\n');
    const clipboard = new Child('xclip', ['-quiet', '-selection', 'clipboard'], { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      clipboard.process.stdin.end(wrapped);
      await until('the clipboard', () => run('xclip', ['-o', '-selection', 'clipboard']).then(({ stdout }) => stdout === wrapped, () => false), 5000);
      await session.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: CONTROL },
      ] }] });
      await until('the pasted code', async () => (await valueOf(session, '#code')) !== '', 5000);
    } finally {
      await clipboard.stop();
    }
    assert.equal((await valueOf(session, '#code')).replace(/\s/g, ''), code);

    await click(session, '#applyCode');
    await until('the fields to fill', async () => (await valueOf(session, '#f_runtime_id')) !== '', 5000);
    assert.deepEqual(
      await read(session, 'return ["f_base_url", "f_runtime_id", "f_credential", "f_engine", "f_name"].map((f) => document.getElementById(f).value)'),
      [baseUrl, 'rt-board-7f3a', credential, 'codex', 'Runtime rt-boa'],
    );
    assert.equal(await textOf(session, '#formErrs'), '');
    await type(session, '#f_name', 'Night shift');
    await noWorkspace(session);
    await saveForm(session);

    id = await until('the card', () => read(session, 'return document.querySelector("article.rt")?.dataset.id'), 10000);
    assert.equal(await textOf(session, `${card(id)} .rt-name`), 'Night shift');
    assert.equal(await textOf(session, `${card(id)} .rt-meta`), `${baseUrl} · rt-board-7f3a`);
    assert.equal(await statusText(session, id), 'stopped');
    assert.equal(await shown(session, '#hero'), false);

    assert.equal(await keyring(id, 'credential'), credential);
    assert.deepEqual(savedIds(app.file), [id]);
    assert.deepEqual(filesHolding(process.env.HOME, credential), []);
    await pageShot(session, 'j1-first-runtime');
  });

  test('2. start: running with its pid, executing and idle, the logs followed, the checks on the card', async () => {
    await cardAction(session, id, 'start');
    pid = await runningPid(session, id);
    assert.ok(alive(pid));
    assert.deepEqual(commandLine(pid).slice(1, 2), ['run']);
    assert.match(commandLine(pid)[0], /demo-agent$/);
    assert.deepEqual(groupMembers(pid), [pid]);

    const activity = (label) => until(`the activity "${label}"`, async () =>
      (await textOf(session, `${card(id)} .act`)) === label, 30000);
    await activity('⚡ executing');
    await activity('idle');
    assert.equal(await statusText(session, id), `running · pid ${pid}`);

    await cardAction(session, id, 'logs');
    await until('the logs panel', () => shown(session, '#logDrawer'), 5000);
    assert.equal(await textOf(session, '#logTitle'), 'Logs — Night shift');
    let view = await until('the start-up lines', async () => {
      const v = await logView(session);
      return v.lines[0]?.startsWith('demo agent: started with run') && v;
    }, 5000);
    assert.ok(view.lines.includes('pull: claimed job-1'), view.lines.join('\n'));
    // Following: once the lines overflow the panel, every new line keeps it scrolled to the end.
    view = await until('the log to overflow its panel', async () => {
      const v = await logView(session);
      return v.bottom > 40 && v;
    }, 90000);
    const more = await until('more log lines', async () => {
      const v = await logView(session);
      return v.lines.length > view.lines.length && v;
    }, 15000);
    assert.equal(more.top, more.bottom);
    // Without following, the panel stays where the user scrolled it.
    await click(session, 'label.switch:has(#logFollow)');
    await read(session, 'document.getElementById("logBody").scrollTop = 0; return null');
    const still = await until('more log lines', async () => {
      const v = await logView(session);
      return v.lines.length > more.lines.length && v;
    }, 15000);
    assert.equal(still.top, 0);
    await click(session, 'label.switch:has(#logFollow)');
    await pageShot(session, 'j2-logs');
    await click(session, '#logClose');
    await until('the logs panel to close', async () => !(await shown(session, '#logDrawer')), 5000);

    await cardAction(session, id, 'check');
    const checks = await until('the checks', () => read(session,
      `return [...document.querySelectorAll(args[0])].map((li) => ({ label: li.querySelector('b').textContent,
        ok: li.classList.contains('ok'), detail: li.querySelector('.detail').textContent }))`,
      `#checks_${id} .chk-list li`).then((list) => list.length > 0 && list), 15000);
    const byLabel = Object.fromEntries(checks.map((c) => [c.label, c]));
    assert.deepEqual(byLabel['Credential stored'], { label: 'Credential stored', ok: true, detail: 'in the OS keychain' });
    assert.deepEqual(byLabel['Tarvel reachable'], { label: 'Tarvel reachable', ok: true, detail: `connected to 127.0.0.1:${server.address().port}` });
    assert.ok(byLabel['Codex CLI found'], JSON.stringify(checks));
    assert.deepEqual(byLabel['Reduri (tarvel-agent)'], { label: 'Reduri (tarvel-agent)', ok: true, detail: 'tarvel-agent 0.2.0' });
    assert.equal(await textOf(session, `#checks_${id} .checks-title`), 'Readiness checks');
    await pageShot(session, 'j2-checks');
  });

  test('3. edit while running: "Saved — restart to apply"; Restart brings the new settings', async () => {
    await cardAction(session, id, 'edit');
    await until('the stored credential hint', async () => (await textOf(session, '#credHint')) === '· stored, blank keeps it', 5000);
    assert.equal(await valueOf(session, '#f_credential'), '');
    await type(session, '#f_poll', '9');
    await type(session, '#f_anthropic', 'sk-ant-night');
    await type(session, '#f_openai', 'sk-night');
    await type(session, '#f_xai', 'xai-night');
    await saveForm(session);
    await until('the restart hint', async () => (await textOf(session, `${card(id)} .restart-hint span`)) === 'Saved — restart to apply', 5000);
    assert.equal(await statusText(session, id), `running · pid ${pid}`);
    assert.equal(await keyring(id, 'credential'), credential);
    assert.equal(await keyring(id, 'xai_api_key'), 'xai-night');

    await click(session, `${card(id)} .restart-hint [data-action="start"]`);
    await until('the restart hint to go', async () => (await textOf(session, `${card(id)} .restart-hint`)) === null, 10000);
    const restarted = await until('a new agent', async () => {
      const now = await runningPid(session, id);
      return now !== pid && now;
    }, 15000);
    assert.ok(!alive(pid));
    pid = restarted;

    await cardAction(session, id, 'logs');
    const startup = await until('the new start-up lines', async () => {
      const { lines } = await logView(session);
      const from = lines.findLastIndex((l) => l.startsWith('demo agent: started with'));
      const block = lines.slice(from);
      return from >= 0 && block.includes('demo agent: ready') && block;
    }, 10000);
    assert.ok(startup.includes('  RUNNER_PULL_POLL_INTERVAL_SECONDS=9'), startup.join('\n'));
    for (const name of ['RUNNER_AUTH_TOKEN', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'XAI_API_KEY']) {
      assert.ok(startup.includes(`  ${name}: present`), `${name}\n${startup.join('\n')}`);
    }
    await pageShot(session, 'j3-restarted');
    await click(session, '#logClose');
  });

  test('4. an agent that dies at once: errored after 5 rapid failures, red badge, log tail, two notifications', async () => {
    const crashing = await addRuntime(session, { name: 'Crashy', runtime_id: 'crash-01', base_url: baseUrl, credential: 'cred-crash' });
    await cardAction(session, crashing, 'start');
    const gaveUp = 'errored: gave up after 5 rapid failures — check logs';
    await until('the give-up', async () => (await statusText(session, crashing))?.startsWith(gaveUp), 60000);
    assert.equal(await statusText(session, crashing), `${gaveUp} · 4 restarts`);
    assert.equal(await textOf(session, `${card(crashing)} .rt-badge.err`), 'errored');
    assert.equal(await read(session, 'return getComputedStyle(document.querySelector(args[0])).display !== "none"', `${card(crashing)} .dot.errored`), true);
    const tail = (await textOf(session, `${card(crashing)} .err-tail`)).split('\n');
    assert.equal(tail.at(-1), 'demo agent: crashing on purpose');

    await notifications.shown('“Crashy” gave up after 5 rapid failures — check logs');
    const aboutCrashy = notifications.seen.filter((line) => line.includes('“Crashy”')).map((line) => line.trim());
    assert.deepEqual(aboutCrashy, [
      'string "“Crashy” stopped unexpectedly — restarting"',
      'string "“Crashy” gave up after 5 rapid failures — check logs"',
    ]);
    assert.equal(await statusText(session, id), `running · pid ${pid}`);
    await pageShot(session, 'j4-errored');
  });

  test('5. remove with its confirmation: the process group, the four secrets and the profile are gone', async () => {
    for (const key of SECRET_KEYS) assert.notEqual(await keyring(id, key), null, key);
    assert.deepEqual(groupMembers(pid), [pid]);
    await cardAction(session, id, 'remove');
    assert.equal(await textOf(session, `${card(id)} [data-action="remove"]`), 'Confirm remove');
    assert.equal(await textOf(session, `${card(id)} [data-action="cancel-remove"]`), 'Cancel');
    assert.deepEqual(savedIds(app.file).includes(id), true);
    await cardAction(session, id, 'remove');
    await until('the card to go', async () => (await textOf(session, card(id))) === null, 10000);

    await until('the process group to go', () => groupMembers(pid).length === 0, 10000);
    for (const key of SECRET_KEYS) assert.equal(await keyring(id, key), null, key);
    assert.equal(savedIds(app.file).includes(id), false);
    assert.equal(savedIds(app.file).length, 1);
    await pageShot(session, 'j5-removed');
  });
});

describe('one instance that lives on without its window', () => {
  // Agents that never take a job: the tray's Quit quits without asking first.
  const app = appEnv({ DEMO_REPEAT_MS: '1000' });
  let watcher;
  let instance;
  let agents;

  // Two saved runtimes, started by clicking their Start buttons where a driven window of the same
  // size shows them: this instance is launched as a user launches it, without a WebDriver session.
  before(async () => {
    const driven = await Session.start({ env: app.env });
    let starts;
    try {
      for (const n of [1, 2]) {
        const rt = {
          id: `rt_keep${n}`, name: `Keeper ${n}`, base_url: 'https://board.invalid', runtime_id: `keep-${n}`, engine: 'claude',
          use_cwd: false, inplace: false, allow_dirty: false,
        };
        const saved = await driven.invoke('save_runtime', { rt, credential: `cred-keep-${n}`, secrets: null });
        assert.deepEqual(saved, { ok: null });
      }
      await click(driven, '#refresh');
      const startButtons = () => read(driven, `return [...document.querySelectorAll('[data-action="start"]')].map((b) => {
        const r = b.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      });`);
      let last = null;
      starts = await until('both Start buttons, settled', async () => {
        const now = JSON.stringify(await startButtons());
        const settled = now === last && JSON.parse(now).length === 2;
        last = now;
        return settled && JSON.parse(now);
      }, 10000);
    } finally {
      await driven.end();
    }
    watcher = await startWatcher();
    instance = new Child(APP, [], { env: app.env });
    await until('the window', async () => (await windowState()) === 'IsViewable', 15000);
    for (const [index, [x, y]] of starts.entries()) {
      await until(`agent ${index + 1} to start`, async () => {
        if (agentsOf(instance.process.pid).length > index) return true;
        await windowAction('click', x, y);
        return waitFor('a started agent', () => agentsOf(instance.process.pid).length > index, { timeoutMs: 2000 }).catch(() => false);
      }, 20000);
    }
    agents = agentsOf(instance.process.pid);
  });
  after(async () => {
    await instance?.stop();
    await watcher?.stop();
  });

  test('6. closing hides the window and the agents run on; a second launch brings the same window back', async () => {
    assert.equal(agents.length, 2);
    for (const pid of agents) assert.match(commandLine(pid)[0], /demo-agent$/);
    await windowAction('close');
    await until('the window to hide', async () => (await windowState()) === 'IsUnMapped', 10000);
    assert.equal(instance.process.exitCode, null);
    assert.ok(agents.every(alive));

    const second = new Child(APP, [], { env: app.env });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await until('the window to come back', async () => (await windowState()) === 'IsViewable', 10000);
    assert.equal(instance.process.exitCode, null);
    assert.deepEqual(agentsOf(instance.process.pid), agents);
    assert.ok(agents.every(alive));
    await windowShot('j6-back');
  });

  test('7. Quit from the tray stops every agent and its process group, and exits with status 0', async () => {
    const tray = await TrayMenu.of(watcher);
    await windowShot('j7-before-quit');
    await tray.click('Quit');
    assert.deepEqual(await instance.exited, { code: 0, signal: null });
    for (const pid of agents) {
      assert.equal(procStat(pid), null, `agent ${pid} is still there`);
      assert.deepEqual(groupMembers(pid), [], `the process group of ${pid}`);
    }
  });
});

describe('a killed instance and the next launch', () => {
  // Short jobs, so that the cards have jobs to count soon after the launch.
  const app = appEnv({ DEMO_PACE_MS: '300' });
  const ids = ['rt_resume1', 'rt_resume2'];
  const marker = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').find((v) => v.startsWith('REDURI_RUN=')) ?? null;
    } catch {
      return null;
    }
  };
  const runningAgents = (statuses) => statuses.filter((s) => ids.includes(s.id) && s.state === 'running').map((s) => s.pid);
  let driven;

  after(async () => {
    await driven?.end();
  });

  test('9. with both switches on, a SIGKILL and a hidden launch: the runtimes run again, once each, searchable and measured', async () => {
    const first = await Session.start({ env: app.env });
    let killed;
    let oldAgents;
    try {
      const switches = await first.invoke('set_settings', { start_at_login: true, resume_runtimes: true });
      assert.equal(switches.ok?.resume_runtimes, true, JSON.stringify(switches));
      for (const [n, id] of ids.entries()) {
        const rt = {
          id, name: `Resumed ${n + 1}`, base_url: 'https://board.invalid', runtime_id: `resume-${n + 1}`, engine: 'claude',
          use_cwd: false, inplace: false, allow_dirty: false,
        };
        assert.deepEqual(await first.invoke('save_runtime', { rt, credential: `cred-resume-${n + 1}`, secrets: null }), { ok: null });
        assert.deepEqual(await first.invoke('start_runtime', { id }), { ok: null });
      }
      oldAgents = runningAgents((await first.invoke('runtime_status', {})).ok);
      assert.equal(oldAgents.length, 2);
      killed = procStat(oldAgents[0]).ppid;
      assert.match(commandLine(killed)[0], /vornako-reduri$/);
      process.kill(killed, 'SIGKILL');
      await until('the application to be gone', () => !alive(killed), 10000);
    } finally {
      await first.end();
    }
    // Nothing stopped the agents: they outlive the application that started them.
    assert.ok(oldAgents.every(alive), 'the killed application took its agents with it');

    const entry = readFileSync(path.join(path.dirname(app.folder), 'autostart', `${SERVICE}.desktop`), 'utf8');
    assert.match(entry, /^Exec=.*--hidden/m);

    // Launched hidden, as the autostart entry launches it, and driven to look at its page.
    driven = await Session.start({ env: app.env, args: ['--automation', '--hidden'] });
    const statuses = await until('both runtimes running again', async () => {
      const all = (await driven.invoke('runtime_status', {})).ok ?? [];
      return runningAgents(all).length === 2 && all;
    }, 20000);
    const resumed = runningAgents(statuses).sort();
    const instance = procStat(resumed[0]).ppid;
    assert.match(commandLine(instance)[0], /vornako-reduri$/);
    assert.notEqual(instance, killed);
    await until('the killed instance\'s agents to end', () => oldAgents.every((pid) => !alive(pid)), 15000);
    // One agent per runtime, each a run of the new instance.
    assert.deepEqual(agentsOf(instance), resumed);
    for (const pid of resumed) assert.ok(marker(pid).startsWith(`REDURI_RUN=${instance}.`), marker(pid));
    assert.notEqual(await windowState(), 'IsViewable');

    await until('the cards to show usage and jobs', () => read(driven, `return args[0].every((id) => {
      const card = document.querySelector('article.rt[data-id="' + id + '"]');
      return card && / MB · \\d+ process/.test(card.querySelector('.usage').textContent) &&
        /^\\d+ jobs?/.test(card.querySelector('.jobs-text').textContent);
    });`, ids), 20000);
    // The window stays hidden, so WebDriver cannot click in it: the page's own events do.
    await read(driven, 'document.querySelector(args[0]).click()', `${card(ids[0])} [data-action="logs"]`);
    await until('the logs panel with lines', async () => (await shown(driven, '#logDrawer')) &&
      /pull: claimed/.test(await textOf(driven, '#logContent')), 10000);
    await read(driven, `const box = document.getElementById('logSearch');
      box.value = 'CLAIMED';
      box.dispatchEvent(new Event('input', { bubbles: true }));`);
    const count = await until('the search count', async () => {
      const text = await textOf(driven, '#logCount');
      return /^\d+ of \d+ lines$/.test(text) && text;
    }, 5000);
    const [matching] = count.split(' of ').map(Number);
    assert.ok(matching > 0, count);
    await pageShot(driven, 'j9-resumed-search');
  });
});

describe('a damaged profile file', () => {
  test('8. the banner shows the load warning; the damaged file sits beside, intact, under its backup name', async () => {
    const app = appEnv();
    const damaged = '[{"id": "rt_half", "name": "Half written", "base_url": ';
    mkdirSync(app.folder, { recursive: true });
    writeFileSync(app.file, damaged);
    const from = Math.floor(Date.now() / 1000);
    const session = await Session.start({ env: app.env });
    try {
      const warning = await until('the load warning', async () =>
        (await shown(session, '#err')) && textOf(session, '#err'), 10000);
      const to = Math.floor(Date.now() / 1000);
      const match = /^config file was corrupt \((.+)\) — moved to (.+) and starting fresh$/.exec(warning);
      assert.ok(match, warning);
      const backup = match[2];
      assert.equal(path.dirname(backup), app.folder);
      const second = Number(/^runtimes\.json\.corrupt-(\d+)$/.exec(path.basename(backup))?.[1]);
      assert.ok(second >= from && second <= to, backup);
      assert.equal(readFileSync(backup, 'utf8'), damaged);
      assert.equal(existsSync(app.file), false);
      assert.deepEqual(readdirSync(app.folder).sort(), [path.basename(backup), 'supervisor.lock'].sort());
      assert.equal(await shown(session, '#hero'), true);
      await pageShot(session, 'j8-damaged-file');
    } finally {
      await session.end();
    }
  });
});
