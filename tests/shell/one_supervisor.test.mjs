// One supervising process per user and per session: a second primary instance refuses to start, on
// another session bus or on none; the window opens on the display it was asked from, and goes with
// that display alone; the desktop session's end stops every agent. The real application on a
// desktop of the test's own.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { APP, Child, DEMO_AGENT, alive, gdbus, profile, sleep, waitFor } from './desktop.mjs';

const run = promisify(execFile);
const BUS_NAME = 'io.tarvel.runner-desktop';

// Every live process whose program is `name`.
function processesNamed(name) {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
    try {
      return path.basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]) === name && alive(pid);
    } catch {
      return false;
    }
  }).sort();
}
const agents = () => processesNamed(path.basename(DEMO_AGENT));
const windowProcesses = () => processesNamed('vornako-reduri-window');

// The map state of window `main` on one X display, or null when it has none there.
async function windowOn(display) {
  try {
    const { stdout } = await run('xwininfo', ['-display', display, '-root', '-tree']);
    const line = stdout.split('\n').find((l) => l.includes('"Vornako Reduri": ("vornako-reduri"'));
    if (!line) return null;
    const info = await run('xwininfo', ['-display', display, '-id', line.trim().split(' ')[0]]);
    return /Map State: (\w+)/.exec(info.stdout)[1];
  } catch {
    return null;
  }
}

// An X display of the test's own: { name, stop() }.
async function startDisplay() {
  const server = new Child('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore', 'pipe'] });
  const number = (await once(server.process.stdio[3], 'data')).toString().trim();
  return { name: `:${number}`, stop: () => server.stop() };
}

const onBus = async () => (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
  '--method', 'org.freedesktop.DBus.NameHasOwner', BUS_NAME)) === '(true,)';

describe('one supervising process', () => {
  let config;
  let env;
  let app;
  let output;
  let leftAgents = [];

  // The application in the tray with one running agent, started from the command line.
  const startApp = async (extra = {}) => {
    await waitFor('no application on the bus', async () => !(await onBus()));
    const started = new Child(APP, ['--hidden'], { env: { ...env, ...extra }, stdio: ['ignore', 'pipe', 'pipe'] });
    started.process.stderr.on('data', (chunk) => {
      output += chunk;
    });
    started.lines.on('line', (line) => {
      output += `${line}\n`;
    });
    await waitFor('the application on the bus', onBus);
    return started;
  };

  beforeEach(async () => {
    config = mkdtempSync(path.join(tmpdir(), 'reduri-one-'));
    mkdirSync(path.join(config, 'tarvel-runner'));
    writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify([profile('one')]));
    env = { ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_REPEAT_MS: '1000' };
    output = '';
    app = await startApp();
    await run(APP, ['start', 'one'], { env });
    await waitFor('the agent', () => agents().length === 1);
  });
  afterEach(async () => {
    await app?.stop();
    for (const pid of leftAgents) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    leftAgents = [];
    rmSync(config, { recursive: true, force: true });
  });

  test('a second primary, with no bus or on a second bus, says the application runs and starts nothing; so does a command there', async () => {
    const before = agents();
    const refusal = new RegExp(`^vornako-reduri: the application already runs \\(pid ${app.process.pid}\\)`, 'm');
    const attempts = [
      ['no bus', APP, ['--hidden'], { ...env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' }],
      ['a second bus', 'dbus-run-session', ['--', APP, '--hidden'], env],
    ];
    for (const [where, command, args, attemptEnv] of attempts) {
      const second = new Child(command, args, { env: attemptEnv, stdio: ['ignore', 'pipe', 'pipe'] });
      let said = '';
      second.process.stderr.on('data', (chunk) => {
        said += chunk;
      });
      assert.deepEqual(await second.exited, { code: 1, signal: null }, where);
      assert.match(said, refusal, where);
      assert.deepEqual(agents(), before, where);
      assert.deepEqual(windowProcesses(), [], where);
    }
    // A command on another bus is told at once where the application is, rather than starting one.
    const started = Date.now();
    const listed = await run('dbus-run-session', ['--', APP, 'list'], { env }).then(() => null, (error) => error);
    assert.equal(listed?.code, 3);
    assert.match(listed.stderr, new RegExp(`the application already runs \\(pid ${app.process.pid}\\) on another session bus`));
    assert.ok(Date.now() - started < 5000, 'answered at once');
    assert.equal(alive(app.process.pid), true);
    assert.deepEqual(agents(), before);
  });

  test('an agent of a killed supervisor does not keep the next one from starting', async () => {
    leftAgents = agents();
    app.process.kill('SIGKILL');
    await app.exited;
    await waitFor('the bus name to go', async () => !(await onBus()));
    assert.ok(leftAgents.every(alive), 'the agent outlived its supervisor');
    app = await startApp();
    assert.doesNotMatch(output, /already runs/);
    assert.equal(app.process.exitCode, null);
  });

  test('the window opens on the display of the launch, is replaced from another, and goes with its display alone', async () => {
    const pid = app.process.pid;
    const agentPids = agents();
    const lost = await startDisplay();
    const next = await startDisplay();
    try {
      const launchOn = (display, extra = {}) => run(APP, [], { env: { ...env, DISPLAY: display, ...extra } });
      await launchOn(lost.name, { DESKTOP_STARTUP_ID: 'launcher-1_TIME42' });
      await waitFor('the window on the launch\'s display', async () => (await windowOn(lost.name)) === 'IsViewable');
      assert.equal(await windowOn(process.env.DISPLAY), null, 'not on the application\'s own display');
      const [first] = windowProcesses();

      await lost.stop();
      await waitFor('the window process to end', () => !alive(first));
      await waitFor('the line on standard error', () => output.includes(`window: the display ${lost.name} went away`));
      await sleep(1000);
      assert.deepEqual(windowProcesses(), [], 'not started again on the dead display');
      assert.doesNotMatch(output, /starting it again/);
      assert.equal(alive(pid), true);
      assert.deepEqual(agents(), agentPids);

      // A display gone before a window opens on it is no crash either: no window is started again.
      await launchOn(':97');
      await waitFor('the line on standard error', () => output.includes('window: the display :97 went away'));
      await sleep(1000);
      assert.doesNotMatch(output, /starting it again/);
      assert.deepEqual(windowProcesses(), []);

      await launchOn(next.name);
      await waitFor('the window on the new display', async () => (await windowOn(next.name)) === 'IsViewable');
      const [second] = windowProcesses();
      // A Show from another display moves the window there: a new window process.
      await launchOn(process.env.DISPLAY);
      await waitFor('the window on the first display', async () => (await windowOn(process.env.DISPLAY)) === 'IsViewable');
      await waitFor('the window on the other display to go', async () => (await windowOn(next.name)) === null);
      assert.equal(alive(second), false);
      assert.equal(windowProcesses().length, 1);
      assert.deepEqual(agents(), agentPids);
    } finally {
      await lost.stop();
      await next.stop();
    }
  });

  test('the window is handed the launch\'s activation token', async () => {
    await app.stop();
    app = await startApp({ G_MESSAGES_DEBUG: 'reduri-window' });
    for (const [name, token] of [['DESKTOP_STARTUP_ID', 'launcher-2_TIME99'], ['XDG_ACTIVATION_TOKEN', 'token-3']]) {
      await run(APP, [], { env: { ...env, [name]: token } });
      await waitFor(`the window to say it was given ${token}`,
        () => output.includes(`presented with the activation token ${token}`));
    }
  });

  test('the end of the session stops every agent; only the session manager can end it', async () => {
    await app.stop();
    const manager = new Child(process.env.REDURI_FAKE_SESSION_MANAGER, []);
    await manager.line((line) => line === 'ready');
    try {
      app = await startApp();
      await manager.line((line) => line === `registered ${BUS_NAME}`);
      await run(APP, ['start', 'one'], { env });
      await waitFor('the agent', () => agents().length === 1);
      const agentPids = agents();
      const owner = (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetNameOwner', BUS_NAME)).match(/'(.*)'/)[1];
      // Anyone else on the bus may send the same signal straight to the application.
      await run('gdbus', ['emit', '--session', '--dest', owner, '--object-path', '/org/gnome/SessionManager/Client1',
        '--signal', 'org.gnome.SessionManager.ClientPrivate.EndSession', '0']);
      await sleep(1000);
      assert.equal(app.process.exitCode, null);
      assert.deepEqual(agents(), agentPids);

      manager.process.kill('SIGUSR1');
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      assert.deepEqual(manager.seen.filter((line) => line.startsWith('response')), ['response TRUE', 'response TRUE']);
      for (const agent of agentPids) assert.equal(alive(agent), false);
    } finally {
      await manager.stop();
    }
  });

});
