// One supervising process per user and per session: a second primary instance refuses to start, on
// another session bus or on none; the window opens on the display it was asked from, and goes with
// that display alone; the desktop session's end stops every agent. The real application on a
// desktop of the test's own.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';

import { APP, Child, DEMO_AGENT, Session, alive, gdbus, profile, sleep, waitFor } from './desktop.mjs';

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

// A Wayland compositor of the test's own, headless, painting in software: { env, dir, stop() }.
async function startCompositor() {
  const dir = mkdtempSync(path.join(tmpdir(), 'reduri-wayland-'));
  const env = { ...process.env, XDG_RUNTIME_DIR: dir };
  const weston = new Child('weston', ['--backend=headless-backend.so', '--use-pixman', '--socket=compositor', '--debug',
    '--width=1024', '--height=768', '--idle-time=0'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  await waitFor('the compositor\'s socket', () => existsSync(path.join(dir, 'compositor')));
  return {
    dir,
    env: { XDG_RUNTIME_DIR: dir, WAYLAND_DISPLAY: 'compositor', GDK_BACKEND: 'wayland' },
    stop: async () => {
      await weston.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// How many colours a PNG screenshot (8-bit RGB or RGBA, not interlaced) has: 1 for a blank one.
function coloursOf(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  assert.ok(png[24] === 8 && channels && png[28] === 0, 'an 8-bit RGB(A) PNG');
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const data = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = [];
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = data[y * (stride + 1)];
    const row = Buffer.from(data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      row[i] = (row[i] + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
    rows.push(row);
    previous = row;
  }
  const colours = new Set();
  for (const row of rows) for (let i = 0; i < stride; i += channels) colours.add(row.readUIntBE(i, 3));
  return colours.size;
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

  test('on Wayland the window paints the page, the bridge answers, and the launch\'s token reaches the window', async () => {
    const compositor = await startCompositor();
    let session;
    try {
      await app.stop();
      app = await startApp({ G_MESSAGES_DEBUG: 'reduri-window' });
      await run(APP, [], { env: { ...env, ...compositor.env, DISPLAY: '', XDG_ACTIVATION_TOKEN: 'wayland-token-1' } });
      await waitFor('the window to say it was given the token',
        () => output.includes('presented with the activation token wayland-token-1'));
      const [window] = windowProcesses();
      const given = Object.fromEntries(readFileSync(`/proc/${window}/environ`, 'utf8').split('\0').map((e) => e.split(/=(.*)/s)));
      assert.equal(given.WAYLAND_DISPLAY, path.join(compositor.dir, 'compositor'));
      assert.equal(given.GDK_BACKEND, 'wayland');
      assert.equal(given.DISPLAY, undefined);
      assert.equal(alive(window), true);
      await app.stop();

      // Driven through WebDriver, on a profile of its own (the application above held the other).
      const driven = mkdtempSync(path.join(tmpdir(), 'reduri-driven-'));
      session = await Session.start({ env: { ...env, ...compositor.env, DISPLAY: '', XDG_CONFIG_HOME: driven } });
      assert.deepEqual(await session.invoke('list_runtimes', {}), { ok: [] });
      await session.invoke('save_runtime', { rt: profile('painted') });
      await session.script('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
      await sleep(500);
      await run('weston-screenshooter', [], { env: { ...env, ...compositor.env }, cwd: compositor.dir });
      const shot = readdirSync(compositor.dir).find((f) => f.endsWith('.png'));
      assert.ok(shot, 'a screenshot');
      assert.ok(coloursOf(readFileSync(path.join(compositor.dir, shot))) > 16, 'the page painted');
      rmSync(driven, { recursive: true, force: true });
    } finally {
      await session?.end();
      await compositor.stop();
    }
  });
});
