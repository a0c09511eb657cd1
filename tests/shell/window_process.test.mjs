// Window `main` in a process of its own: the supervising process never maps WebKit, starts the
// window process to show the window, ends it a while after it is hidden, and outlives its crashes
// with every agent untouched. The real application on a desktop of the test's own.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import {
  APP, Child, DEMO_AGENT, TrayMenu, alive, gdbus, profile, sleep, startWatcher, waitFor, webProcesses, windowAction, windowState,
} from './desktop.mjs';

const CODE = JSON.parse(readFileSync(new URL('../vectors/connect_code.json', import.meta.url), 'utf8'))
  .cases.find((c) => c.code?.startsWith('tarvel:') && c.payload?.engine).code;
const KEEP_ALIVE_MS = 1500;

// Every process below `pid`: {pid, name, command}.
function below(pid) {
  const parentOf = new Map();
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone while being read
    }
  }
  const descends = (p) => {
    for (let up = parentOf.get(p); up; up = parentOf.get(up)) if (up === pid) return true;
    return false;
  };
  return [...parentOf.keys()].filter(descends).filter(alive).map((p) => {
    try {
      const command = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0];
      return { pid: p, name: path.basename(command), command };
    } catch {
      return { pid: p, name: '', command: '' };
    }
  });
}
// The children of `pid` as /proc shows them, zombies included: {pid, name, state}.
function children(pid) {
  const found = [];
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, parent] = stat.slice(close + 2).split(' ');
      if (Number(parent) === pid) found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close), state });
    } catch {
      // gone while being read
    }
  }
  return found;
}
// What an ended window process left with the supervising process: any child of it, zombie or
// not, other than the agents and a window process.
const leftovers = (pid, agentPids) => children(pid).filter((c) => !agentPids.includes(c.pid) && !windowProcesses(pid).includes(c.pid));
const noLeftovers = (pid, agentPids) =>
  waitFor('nothing left of the window process', () => leftovers(pid, agentPids).length === 0)
    .catch(() => assert.deepEqual(leftovers(pid, agentPids), [], 'what the window process left'));
const windowProcesses = (pid) => below(pid).filter((p) => p.name === 'vornako-reduri-window').map((p) => p.pid);
const agents = (pid) => below(pid).filter((p) => p.name === path.basename(DEMO_AGENT)).map((p) => p.pid).sort();
// GL and what Mesa loads for it (its DRI driver, LLVM) mapped into a process.
const glMapped = (pid) =>
  [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .filter((line) => /libGL|libLLVM|_dri\.so/.test(line)).map((line) => line.split(/\s+/).pop()))];
// Mesa's DRI driver and LLVM, which it links, mapped into a process.
const mesaMapped = (pid) =>
  [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .filter((line) => /libLLVM|_dri\.so/.test(line)).map((line) => line.split(/\s+/).pop()))];
// GDK's and WebKit's settings in the environment a process was started with, but those in `given`.
const toolkitSettings = (pid, given) =>
  readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').map((entry) => entry.split('=')[0])
    .filter((name) => /^(GDK_|WEBKIT_)/.test(name) && !(name in given));
// The WebKit libraries (and JavaScriptCore) mapped into a process.
const webKitMapped = (pid) =>
  [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .filter((line) => /libwebkit2gtk|libjavascriptcoregtk/.test(line)).map((line) => line.split(/\s+/).pop()))];

describe('the window in a process of its own', () => {
  let config;
  let env;
  let watcher;
  let app;
  let errors;

  before(async () => {
    watcher = await startWatcher();
  });
  after(async () => {
    await watcher?.stop();
  });

  // The application in the tray with two running agents, started from the command line.
  beforeEach(async () => {
    config = mkdtempSync(path.join(tmpdir(), 'reduri-window-'));
    mkdirSync(path.join(config, 'tarvel-runner'));
    writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify([profile('one'), profile('two')]));
    // Agents that never take a job: the tray's Quit quits without asking first.
    env = {
      ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_REPEAT_MS: '1000',
      REDURI_WINDOW_KEEP_ALIVE_MS: String(KEEP_ALIVE_MS),
    };
    await startApp(env);
  });
  // The application in the tray, its two agents started from the command line once it answers on
  // the bus (else the command would start an application of its own).
  const startApp = async (environment) => {
    watcher.seen.length = 0;  // the tray item of this test's application registers anew
    app = new Child(APP, ['--hidden'], { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    errors = '';
    app.process.stderr.on('data', (chunk) => {
      errors += chunk;
    });
    await waitFor('the application on the bus', async () =>
      (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.NameHasOwner', 'io.tarvel.runner-desktop')) === '(true,)');
    await run(APP, ['start', 'one', 'two'], { env: environment });
    await waitFor('two agents', () => agents(app.process.pid).length === 2);
  };
  afterEach(async () => {
    await app?.stop();
    rmSync(config, { recursive: true, force: true });
  });

  const launch = async (...args) => assert.deepEqual(await new Child(APP, args, { env }).exited, { code: 0, signal: null });
  const shown = () => waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
  const lines = (fragment) => errors.split('\n').filter((line) => line.includes(fragment));
  // The editor opened from CODE holds "xyz" typed after the code, the focus in the field typed in.
  const draftInEditor = () => waitFor('the draft in the editor', async () => {
    await windowAction('ctrl-a');
    await windowAction('ctrl-c');
    const copied = await run('xclip', ['-o', '-selection', 'clipboard']).catch(() => '');
    return copied === `${CODE}xyz`;
  });

  test('in the tray no WebKit is mapped and no window process runs; a launch and a link show it; after the keep-alive it is gone', async () => {
    const pid = app.process.pid;
    const agentPids = agents(pid);
    assert.deepEqual(webKitMapped(pid), []);
    assert.deepEqual(glMapped(pid), [], 'GDK leaves GL out of the supervising process');
    assert.deepEqual(below(pid).filter((p) => !agentPids.includes(p.pid)), [], 'nothing but the agents below it');

    await launch();
    await shown();
    const [window] = await waitFor('the window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
    assert.ok(webKitMapped(window).length > 0, 'the window process maps WebKit');
    assert.ok(webProcesses(pid).length > 0);
    assert.deepEqual(mesaMapped(window), [], 'the window process paints without GL');
    for (const agent of agentPids) assert.deepEqual(toolkitSettings(agent, env), [], 'the window\'s settings stay out of the agents');

    await windowAction('close');
    await waitFor('the window process to end', () => windowProcesses(pid).length === 0 && webProcesses(pid).length === 0);
    assert.deepEqual(webKitMapped(pid), []);
    await noLeftovers(pid, agentPids);
    assert.deepEqual(agents(pid), agentPids);

    // A link opens the editor: the window stays while the editor is open, hidden or not.
    await launch(CODE);
    await shown();
    const [linked] = await waitFor('a new window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
    await windowAction('ctrl-w');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await sleep(3 * KEEP_ALIVE_MS);
    assert.deepEqual(windowProcesses(pid), [linked], 'the editor holds the window');
    await launch();
    await shown();
    assert.deepEqual(windowProcesses(pid), [linked], 'shown again in the same process');
    assert.deepEqual(agents(pid), agentPids);
  });

  test('kill -9 of the web process or the window process leaves the agents and the tray; the window comes back', async () => {
    const pid = app.process.pid;
    const agentPids = agents(pid);
    const tray = await TrayMenu.of(watcher);
    await tray.click('Show Vornako Reduri');
    await shown();
    // WebKit aborts when a web process dies before it has reported in: let it settle.
    await sleep(2000);
    process.kill(await waitFor('the web process', () => webProcesses(pid)[0]), 'SIGKILL');
    await waitFor('the page to load again', () => webProcesses(pid).length === 1);
    assert.deepEqual(agents(pid), agentPids);

    // Shown: started and shown again, three times a minute at most, one line each.
    for (let kill = 1; kill <= 4; kill += 1) {
      const [window] = await waitFor('the window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
      process.kill(window, 'SIGKILL');
      await waitFor('the line on standard error', () => lines('window: the window process').length === kill);
      if (kill <= 3) await waitFor('a new window process', () => windowProcesses(pid).some((p) => p !== window));
    }
    const said = lines('window: the window process');
    assert.match(said[0], /^window: the window process was killed by signal 9 \(Killed\); starting it again$/);
    assert.match(said[3], /^window: the window process was killed by signal 9 \(Killed\); not starting it again, it died 3 times this minute$/);
    await sleep(500);
    assert.deepEqual(windowProcesses(pid), []);
    await noLeftovers(pid, agentPids);
    assert.deepEqual(agents(pid), agentPids);
    assert.equal(app.process.exitCode, null);

    // The tray still answers, and its Show opens a fresh window.
    const labels = (await tray.items()).map((i) => i.label);
    assert.equal(labels[0], 'Show Vornako Reduri');
    assert.equal(labels.at(-1), 'Quit');
    assert.ok(labels.includes('Demo one — running') && labels.includes('Demo two — running'), labels.join(', '));
    await tray.click('Show Vornako Reduri');
    await shown();
    assert.deepEqual(agents(pid), agentPids);
  });

  test('what was typed in the editor comes back after kill -9 of the window process', async () => {
    const pid = app.process.pid;
    const agentPids = agents(pid);
    // A link opens the editor with the code applied; the code field has the focus.
    await launch(CODE);
    await shown();
    const [window] = await waitFor('the window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
    await sleep(1000);
    for (const key of ['End', 'x', 'y', 'z']) await windowAction('key', 'Vornako Reduri', key);
    await sleep(1500);  // the page sends the draft after a pause in typing
    process.kill(window, 'SIGKILL');
    await waitFor('a new window process', () => windowProcesses(pid).some((p) => p !== window));
    await shown();
    // The editor is open again with the focus in the field typed in, which holds what was typed.
    await draftInEditor();
    assert.deepEqual(agents(pid), agentPids);
  });

  test('a window process stopped with SIGSTOP is ended with its group and a fresh one shown, with what was typed', async () => {
    await app.stop();
    await startApp({ ...env, REDURI_WINDOW_ANSWER_MS: '2500' });
    const pid = app.process.pid;
    const agentPids = agents(pid);
    await launch(CODE);
    await shown();
    const [window] = await waitFor('the window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
    const web = await waitFor('the web process', () => webProcesses(pid)[0]);
    await sleep(1000);
    for (const key of ['End', 'x', 'y', 'z']) await windowAction('key', 'Vornako Reduri', key);
    await sleep(1500);  // the page sends the draft after a pause in typing
    process.kill(window, 'SIGSTOP');
    await waitFor('the line on standard error', () => lines('window: no answer from the window process').length === 1);
    assert.deepEqual(lines('window: no answer from the window process'), ['window: no answer from the window process for 2500 ms; ending it']);
    await waitFor('a new window process', () => windowProcesses(pid).some((p) => p !== window));
    await waitFor('the stopped one and its web process gone', () => !alive(window) && !alive(web));
    await shown();
    await draftInEditor();
    assert.deepEqual(agents(pid), agentPids);
    assert.deepEqual(lines('window: the window process'), [], 'no crash was reported');
  });

  test('Quit while the window is open closes the window and stops every agent', async () => {
    const pid = app.process.pid;
    const agentPids = agents(pid);
    await launch();
    await shown();
    const [window] = await waitFor('the window process', () => windowProcesses(pid).length === 1 && windowProcesses(pid));
    await (await TrayMenu.of(watcher)).click('Quit');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    await waitFor('the window process to end', () => !alive(window));
    assert.equal(await windowState(), null);
    for (const agent of agentPids) assert.equal(alive(agent), false);
    assert.deepEqual(lines('ECHILD'), [], 'the window process was reaped by GLib alone');
  });
});

function run(command, args, options) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { ...options, timeout: 30000 }, (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}
