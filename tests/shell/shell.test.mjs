// The application's window, bridge, tray and lifecycle, on a desktop of the test's own (run under
// tests/support/with-desktop), driven through WebKitWebDriver and the session bus.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import {
  APP, Child, DEMO_AGENT, NotificationMonitor, Session, TrayMenu, alive, coverWindow, profile, sleep, startWatcher, waitFor,
  webProcesses, windowAction, windowFront, windowState,
} from './desktop.mjs';

const run = promisify(execFile);

describe('the window and its bridge', () => {
  let watcher;
  let session;
  let notifications;
  before(async () => {
    watcher = await startWatcher();
    notifications = new NotificationMonitor();
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
    await notifications?.stop();
    await watcher?.stop();
  });

  test('the page loads from the app scheme with the bridge in place', async () => {
    assert.equal(await session.request('GET', '/url'), 'reduri://app/index.html');
    assert.deepEqual(await session.script('return [document.title, Object.keys(window.__REDURI__)]'), [
      'Vornako Reduri',
      ['invoke', 'dialog', 'notify'],
    ]);
  });

  test('every file comes with its content type and the content-security policy; a missing one fails, and the browser mock is not there', async () => {
    const served = await session.script(`
      const head = (file) => fetch(file).then(
        (r) => [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')],
        () => 'failed');
      return Promise.all(args[0].map(head));`, [['index.html', 'app.js', 'styles.css', 'nowhere.js', 'mock/mock.js', 'mock/runtime.js']]);
    const policy = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'";
    assert.deepEqual(served, [
      [200, 'text/html; charset=utf-8', policy],
      [200, 'text/javascript; charset=utf-8', policy],
      [200, 'text/css; charset=utf-8', policy],
      'failed',
      'failed',
      'failed',
    ]);
    assert.ok(await session.script('return document.styleSheets[0].cssRules.length > 0'), 'the style sheet applies');
  });

  test('a command answers with its result, or with its error as plain text', async () => {
    const listed = await session.invoke('list_runtimes', {});
    assert.ok(Array.isArray(listed.ok), JSON.stringify(listed));
    const cases = [
      ['no_such_command', {}, 'unknown command `no_such_command`'],
      ['list_runtimes', null, 'invalid args for command `list_runtimes`: the arguments must be a JSON object'],
    ];
    for (const [command, args, message] of cases) {
      assert.deepEqual(await session.invoke(command, args), { error: message, type: 'string' }, command);
    }
  });

  test('a list of records arrives whole, each with its members in their order', async () => {
    const mapping = { full_name: 'o/x', path: '/srv/x', subdir: 'web' };
    const mapped = profile('records-a', { name: '~ Ärger [1]', repo_mappings: [mapping] });
    const plain = profile('records-b', { workdir_root: '/srv/work', poll_interval: 30 });
    for (const rt of [mapped, plain]) assert.deepEqual(await session.invoke('save_runtime', { rt }), { ok: null });
    try {
      // The members' order as the page sees it (WebDriver does not keep it on the way back).
      const saved = await session.script(`
        const list = await window.__REDURI__.invoke('list_runtimes', {});
        return list.filter((rt) => rt.id.startsWith('records-')).map((rt) => [Object.keys(rt), rt]);`);
      const members = ['id', 'name', 'base_url', 'runtime_id', 'engine', 'claude_binary', 'codex_binary', 'grok_binary',
        'grok_exec_write_args', 'claude_permission_mode', 'workdir_root', 'delivery', 'use_cwd', 'inplace', 'allow_dirty',
        'repo_mappings', 'poll_interval', 'poll_max_interval', 'job_ttl', 'github_api_base', 'allowed_callback_hosts'];
      assert.deepEqual(saved.map(([names]) => names), [members, members]);
      assert.deepEqual(saved.map(([, rt]) => [rt.name, rt.repo_mappings, rt.workdir_root, rt.poll_interval]),
        [[mapped.name, [mapping], '', 15], [plain.name, [], '/srv/work', 30]]);
    } finally {
      for (const { id } of [mapped, plain]) await session.invoke('remove_runtime', { id });
    }
  });

  test('arguments that cannot cross as JSON are refused with a plain message, never left pending', async () => {
    const answers = await session.script(`
      const nested = (depth) => { let value = {}; for (let i = 0; i < depth; i++) value = { value }; return value; };
      const cycle = {}; cycle.self = cycle;
      const throwing = { get id() { throw new Error('no id here'); } };
      const cases = [{ f: () => 1 }, { s: Symbol('x') }, { node: document.body }, cycle, { n: 1n }, { x: NaN },
        [undefined], nested(40000), throwing, nested(60)];
      const settle = (args) => Promise.race([
        window.__REDURI__.invoke('list_runtimes', args).then((ok) => Array.isArray(ok) ? 'ok' : ok, (e) => [typeof e, e]),
        new Promise((resolve) => setTimeout(() => resolve('pending'), 5000)),
      ]);
      return Promise.all(cases.map(settle));`);
    const refused = (reason) => ['string', `invalid args for command \`list_runtimes\`: ${reason}`];
    assert.deepEqual(answers, [
      ...Array(7).fill(refused('not JSON')),
      refused('nested deeper than 64 levels'),
      ['string', 'no id here'],
      'ok',
    ]);
  });

  test('an asynchronous command answers from its worker', async () => {
    const answer = await session.invoke('stop_runtime', { id: 'nowhere' });
    assert.ok('ok' in answer || answer.type === 'string', JSON.stringify(answer));
    assert.notEqual(answer.error, 'unknown command `stop_runtime`');
  });

  test('the page reaches no other host: fetch and navigation to a loopback server are refused', async () => {
    let hits = 0;
    const server = http.createServer((_, response) => {
      hits += 1;
      response.end('hello');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/`;
    try {
      const fetched = await session.script('return fetch(args[0]).then(() => "fetched", (e) => "refused")', [url]);
      assert.equal(fetched, 'refused');
      await session.script('location.href = args[0]; return null', [url]);
      await sleep(500);
      assert.equal(await session.request('GET', '/url'), 'reduri://app/index.html');
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test('notify shows a desktop notification', async () => {
    const answer = await session.script('return window.__REDURI__.notify({ title: "Hello", body: "from the page" })');
    assert.equal(answer, null);
    await notifications.shown('from the page');
  });

  test('Ctrl+W hides the window, the page survives, and the tray shows it again', async () => {
    const tray = await TrayMenu.of(watcher);
    assert.match(tray.title, /'Vornako Reduri'/);
    assert.deepEqual((await tray.items()).map((i) => i.label).filter((l) => !l.startsWith('Demo ')),
      ['Show Vornako Reduri', 'Start all', 'Stop all', 'About Vornako Reduri', 'Quit']);
    await session.script('window.survivor = 42; return null');
    assert.equal(await windowState(), 'IsViewable');
    await windowAction('ctrl-w');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await tray.click('Show Vornako Reduri');
    await waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
    assert.equal(await session.script('return window.survivor'), 42);
  });

  test('About shows the name, the version and what the application is for', async () => {
    await (await TrayMenu.of(watcher)).click('About Vornako Reduri');
    await waitFor('the About dialog', async () => {
      const { stdout } = await run('xwininfo', ['-root', '-tree']);
      return stdout.includes('"About Vornako Reduri"');
    });
    const { stdout } = await run(APP, ['--version']);
    assert.match(stdout, /^vornako-reduri \d+\.\d+\.\d+\n$/);
  });

  test('the folder picker opens with the title the page asks for', async () => {
    await session.script('window.__REDURI__.dialog.openFolder({ title: "Pick a workspace" }); return null');
    await waitFor('the folder chooser', async () => {
      const { stdout } = await run('xwininfo', ['-root', '-tree']);
      return stdout.includes('"Pick a workspace"');
    });
  });

  test('the save dialog offers the name the page asks for in the home folder, writes the text there, and a cancel writes nothing', async () => {
    const save = async (title, key) => {
      await session.script(`window.__saved = undefined;
        window.__REDURI__.dialog.saveFile({ title: args[0], name: "night shift.log", text: args[1] })
          .then((path) => { window.__saved = { path }; }, (error) => { window.__saved = { error }; });
        return null`, [title, 'line one\n«two» ünïcode\n']);
      // The key goes to the dialog once it is on the screen; a key pressed too early is pressed again.
      return waitFor(`the save dialog "${title}" to answer ${key}`, async () => {
        await windowAction('key', title, key).catch(() => {});
        return session.script('return window.__saved ?? null');
      });
    };
    const file = path.join(process.env.HOME, 'night shift.log');
    rmSync(file, { force: true });
    assert.deepEqual(await save('Save the log', 'Escape'), { path: null });
    assert.throws(() => readFileSync(file));
    assert.deepEqual(await save('Save the log again', 'Return'), { path: file });
    assert.equal(readFileSync(file, 'utf8'), 'line one\n«two» ünïcode\n');
    rmSync(file);
  });
});

describe('connect links', () => {
  const vectors = JSON.parse(readFileSync(new URL('../vectors/connect_code.json', import.meta.url), 'utf8')).cases;
  const good = vectors.find((c) => c.payload?.engine);
  let config;
  let session;
  const start = async (link) => {
    config = mkdtempSync(path.join(tmpdir(), 'reduri-link-'));
    session = await Session.start({ args: ['--automation', link], env: { ...process.env, XDG_CONFIG_HOME: config } });
  };
  const finish = async () => {
    await session?.end();
    rmSync(config, { recursive: true, force: true });
  };

  test('a link opens the editor filled from its code, and nothing is saved', async () => {
    await start(good.code);
    try {
      const filled = await waitFor('the filled editor', () => session.script(`
        const value = (id) => document.getElementById(id).value;
        return document.getElementById('drawer').hidden || value('f_runtime_id') === '' ? null
          : [value('code'), value('f_runtime_id'), value('f_base_url'), value('f_engine')];`));
      assert.deepEqual(filled, [good.code, good.payload.runtime_id, good.payload.base_url, good.payload.engine]);
      assert.equal(await windowState(), 'IsViewable');
      assert.deepEqual(await session.invoke('list_runtimes', {}), { ok: [] });
    } finally {
      await finish();
    }
  });

  test('a link whose code does not decode shows the decoder\'s message in the banner', async () => {
    await start('tarvel:%%%');
    try {
      const { error } = await session.invoke('parse_connect_code', { code: 'tarvel:%%%' });
      const shown = await waitFor('the banner', () => session.script(
        `return document.getElementById('err').hidden ? null : document.getElementById('errText').textContent;`));
      assert.equal(shown, error);
    } finally {
      await finish();
    }
  });
});

describe('one instance', () => {
  test('the close button hides the window and a second launch shows it again', async () => {
    const app = new Child(APP, []);
    try {
      await waitFor('the window', async () => (await windowState()) === 'IsViewable');
      await windowAction('close');
      await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
      await sleep(300);
      assert.equal(app.process.exitCode, null);
      const second = new Child(APP, []);
      assert.deepEqual(await second.exited, { code: 0, signal: null });
      await waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
      assert.equal(app.process.exitCode, null);
    } finally {
      await app.stop();
    }
  });

  test('a second launch raises and focuses a window that is behind another one', async () => {
    const app = new Child(APP, []);
    let cover;
    try {
      await waitFor('the window', async () => (await windowState()) === 'IsViewable');
      cover = await coverWindow();
      assert.equal(await windowFront(), 'behind');
      assert.deepEqual(await new Child(APP, []).exited, { code: 0, signal: null });
      await waitFor('the window to come to the front', async () => (await windowFront()) === 'front');
    } finally {
      await cover?.stop();
      await app.stop();
    }
  });

  test('a second launch leaves the profile file to the running instance', async () => {
    const config = mkdtempSync(path.join(tmpdir(), 'reduri-config-'));
    const store = path.join(config, 'tarvel-runner');
    mkdirSync(store);
    writeFileSync(path.join(store, 'runtimes.json'), '[]');
    const env = { ...process.env, XDG_CONFIG_HOME: config };
    const app = new Child(APP, [], { env });
    try {
      await waitFor('the window', async () => (await windowState()) === 'IsViewable');
      writeFileSync(path.join(store, 'runtimes.json'), '{ damaged');
      assert.deepEqual(await new Child(APP, [], { env }).exited, { code: 0, signal: null });
      assert.deepEqual(readdirSync(store).sort(), ['runtimes.json', 'supervisor.lock'], 'the running instance\'s lock beside it');
      assert.equal(readFileSync(path.join(store, 'runtimes.json'), 'utf8'), '{ damaged');
    } finally {
      await app.stop();
      rmSync(config, { recursive: true, force: true });
    }
  });

  test('SIGTERM, SIGINT and SIGHUP end the application with status 0', async () => {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const app = new Child(APP, []);
      try {
        await waitFor('the window', async () => (await windowState()) === 'IsViewable');
        app.process.kill(signal);
        assert.deepEqual(await app.exited, { code: 0, signal: null }, signal);
      } finally {
        await app.stop();
      }
    }
  });
});

describe('the page\'s web process', () => {
  // WebKit aborts the whole application when a web process dies in its first moments, before it
  // has reported in; the test lets each new one settle before ending it.
  const settled = () => sleep(2000);

  test('when it dies the page is loaded again, a few times a minute at most, with one line each', async () => {
    const app = new Child(APP, [], { stdio: ['ignore', 'pipe', 'pipe'] });
    let errors = '';
    app.process.stderr.on('data', (chunk) => {
      errors += chunk;
    });
    const lines = () => errors.split('\n').filter((line) => line.includes('web process'));
    try {
      await waitFor('the window', async () => (await windowState()) === 'IsViewable');
      let current = await waitFor('the web process', () => webProcesses(app.process.pid)[0]);
      for (let kill = 1; kill <= 3; kill += 1) {
        await settled();
        process.kill(current, 'SIGKILL');
        await waitFor('the line on standard error', () => lines().length === kill);
        current = await waitFor('a new web process', () => webProcesses(app.process.pid).find((p) => p !== current));
      }
      await settled();
      process.kill(current, 'SIGKILL');
      await waitFor('the fourth line', () => lines().length === 4);
      await sleep(1000);
      assert.deepEqual(webProcesses(app.process.pid), []);
      assert.equal(app.process.exitCode, null);
      assert.match(lines()[0], /crashed; loading the page again$/);
      assert.match(lines()[3], /not loading the page again, it died 3 times this minute$/);
    } finally {
      await app.stop();
    }
  });
});

async function startAgent(session, id) {
  assert.deepEqual(await session.invoke('save_runtime', { rt: profile(id) }), { ok: null });
  assert.deepEqual(await session.invoke('start_runtime', { id }), { ok: null });
  const running = await waitFor(`${id} to run`, async () => {
    const { ok } = await session.invoke('runtime_status', {});
    return ok.find((status) => status.id === id && status.state === 'running' && status.pid);
  });
  return running.pid;
}

describe('quitting', () => {
  let folder;
  before(() => {
    folder = mkdtempSync(path.join(tmpdir(), 'reduri-quit-'));
  });

  // The driver runs the application through this script, which leaves the exit status in a file.
  function recordingBinary() {
    const binary = path.join(folder, 'app-with-status');
    writeFileSync(binary, `#!/bin/sh\n"${APP}" "$@"\necho $? > "${folder}/status"\n`);
    chmodSync(binary, 0o755);
    rmSync(path.join(folder, 'status'), { force: true });
    return binary;
  }

  const exitStatus = () =>
    waitFor('the application to end', () => {
      try {
        return readFileSync(path.join(folder, 'status'), 'utf8').trim();
      } catch {
        return null;
      }
    });

  // An agent that never claims a job is never at work: quitting does not ask.
  const idleAgent = { TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_REPEAT_MS: '100' };

  test('the tray\'s Quit stops the running agent and exits with status 0', async () => {
    const watcher = await startWatcher();
    const env = { ...process.env, ...idleAgent };
    const session = await Session.start({ binary: recordingBinary(), env });
    try {
      const pid = await startAgent(session, 'quitter');
      assert.ok(alive(pid));
      await (await TrayMenu.of(watcher)).click('Quit');
      assert.equal(await exitStatus(), '0');
      assert.equal(alive(pid), false);
    } finally {
      await session.end();
      await watcher.stop();
    }
  });

  test('Ctrl+Q stops the running agent and exits with status 0', async () => {
    const env = { ...process.env, ...idleAgent };
    const session = await Session.start({ binary: recordingBinary(), env });
    try {
      const pid = await startAgent(session, 'ctrl-quitter');
      await windowAction('ctrl-q');
      assert.equal(await exitStatus(), '0');
      assert.equal(alive(pid), false);
    } finally {
      await session.end();
    }
  });

  test('with an agent at work Ctrl+Q and the tray\'s Quit ask in the window; quit when idle waits for the job', async () => {
    const watcher = await startWatcher();
    // A job of three 2 s steps, claimed 4 s after the start.
    const env = { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_PACE_MS: '2000' };
    const session = await Session.start({ binary: recordingBinary(), env });
    try {
      const pid = await startAgent(session, 'worker');
      const statusOf = async () => (await session.invoke('runtime_status', {})).ok.find((s) => s.id === 'worker');
      await waitFor('the agent to execute a job', async () => (await statusOf()).activity === 'executing');
      const dialog = () => session.script(`const d = document.getElementById('quitDialog');
        return { open: d.open, text: document.getElementById('quitText').textContent };`);

      await windowAction('ctrl-q');
      assert.deepEqual(await waitFor('the quit dialog', async () => ((await dialog()).open ? dialog() : null)),
        { open: true, text: '1 runtime is executing a job.' });
      await session.script(`document.getElementById('quitCancel').click();`);
      await sleep(500);
      assert.equal(alive(pid), true);
      assert.equal((await dialog()).open, false);

      await (await TrayMenu.of(watcher)).click('Quit');
      await waitFor('the quit dialog again', async () => (await dialog()).open);
      await session.script(`document.getElementById('quitIdle').click();`);
      const waiting = await waitFor('the stop to wait for the job', async () => {
        const status = await statusOf();
        return status.stopping_after_job ? status : null;
      });
      assert.equal(waiting.state, 'running');
      assert.equal(await exitStatus(), '0');
      assert.equal(alive(pid), false);
    } finally {
      await session.end();
      await watcher.stop();
    }
  });

  test('losing the display ends only the window: the supervising process and its agent live on', async () => {
    const display = new Child('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore', 'pipe'],
    });
    const number = (await once(display.process.stdio[3], 'data')).toString().trim();
    const env = { ...process.env, DISPLAY: `:${number}`, TARVEL_AGENT_BIN: DEMO_AGENT };
    const session = await Session.start({ binary: recordingBinary(), env });
    try {
      const pid = await startAgent(session, 'survivor');
      const supervisor = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1]);
      await display.stop();
      await sleep(3000);
      assert.equal(existsSync(path.join(folder, 'status')), false, 'the application runs on');
      assert.equal(alive(pid), true, 'with the same agent');
      process.kill(supervisor, 'SIGTERM');
      assert.equal(await exitStatus(), '0');
      assert.equal(alive(pid), false);
    } finally {
      await session.end();
      await display.stop();
    }
  });

  test('an agent that crashes is reported in a desktop notification', async () => {
    const notifications = new NotificationMonitor();
    const env = { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_CRASH_AFTER_MS: '300' };
    const session = await Session.start({ env });
    try {
      await session.invoke('save_runtime', { rt: profile('crasher') });
      assert.deepEqual(await session.invoke('start_runtime', { id: 'crasher' }), { ok: null });
      await notifications.shown('\u201cDemo crasher\u201d stopped unexpectedly \u2014 restarting');
    } finally {
      await session.end();
      await notifications.stop();
    }
  });
});

describe('no suspend in the middle of a job', () => {
  // GNOME's session manager, or where there is none the desktop portal, faked on the test's bus: one
  // line per inhibitor taken ("inhibit COOKIE FLAGS REASON") and released ("uninhibit COOKIE").
  const peers = [['the session manager', []], ['the portal', ['--portal']]];
  for (const [peer, args] of peers) test(`suspend and logout are held off by ${peer} while the agent executes a job, released after it, and never once the setting is off`, async () => {
    const manager = new Child(process.env.REDURI_FAKE_SESSION_MANAGER, args);
    await manager.line((line) => line === 'ready');
    // A job of three 1.5 s steps: the inhibitor is taken at its claim marker and released at its end.
    const env = { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_PACE_MS: '1500' };
    const session = await Session.start({ env });
    try {
      // (a test before may have turned the setting off in the profile all share)
      assert.deepEqual((await session.invoke('set_settings', { inhibit_suspend: true })).ok.inhibit_suspend, true);
      await startAgent(session, 'sleepless');
      const taken = await manager.line((line) => line.startsWith('inhibit '));
      const [, cookie, flags, ...reason] = taken.split(' ');
      assert.equal(flags, '5'); // logout and suspend
      assert.equal(reason.join(' '), '1 runtime is executing a job');
      await manager.line((line) => line === `uninhibit ${cookie}`);

      assert.deepEqual((await session.invoke('set_settings', { inhibit_suspend: false })).ok.inhibit_suspend, false);
      const seen = manager.seen.length;
      const statusOf = async () => (await session.invoke('runtime_status', {})).ok.find((s) => s.id === 'sleepless');
      await waitFor('the next job', async () => (await statusOf()).activity === 'executing', { timeoutMs: 20000 });
      await sleep(3000);
      assert.equal((await statusOf()).activity, 'executing');
      assert.deepEqual(manager.seen.slice(seen), []);
    } finally {
      await session.end();
      await manager.stop();
    }
  });

  test('a session manager that never answers holds up nothing: commands are answered and the job runs on', async () => {
    const manager = new Child(process.env.REDURI_FAKE_SESSION_MANAGER, ['--hang']);
    await manager.line((line) => line === 'ready');
    const env = { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_PACE_MS: '1500' };
    const session = await Session.start({ env });
    try {
      // (the test before turned the setting off in the profile both share)
      assert.deepEqual((await session.invoke('set_settings', { inhibit_suspend: true })).ok.inhibit_suspend, true);
      await startAgent(session, 'insomniac');
      assert.equal(await manager.line((line) => line.startsWith('unanswered ')), 'unanswered 5 1 runtime is executing a job');
      const activity = async () => (await session.invoke('runtime_status', {})).ok.find((s) => s.id === 'insomniac').activity;
      assert.equal(await activity(), 'executing');
      await waitFor('the job to end', async () => (await activity()) === 'idle', { timeoutMs: 20000 });
      assert.deepEqual(await session.invoke('stop_runtime', { id: 'insomniac' }), { ok: null });
    } finally {
      await session.end();
      await manager.stop();
    }
  });
});
