// The application reached over D-Bus: its exported actions, the notifications it shows with their
// buttons (on a fake notification service, GNOME's own and the freedesktop one), the notice of the
// first close where no tray host shows the tray, and the terminal's `stop --all` and `quit`. The
// real application on a desktop of the test's own, with real demo agents.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { APP, Child, DEMO_AGENT, alive, gdbus, profile, sleep, startWatcher, waitFor, windowAction, windowState } from './desktop.mjs';

const run = promisify(execFile);
const FAKE_NOTIFICATIONS = process.env.REDURI_FAKE_NOTIFICATIONS;
const OBJECT_PATH = '/io/tarvel/runner_desktop';

// The pids of the demo agents below `pid`.
function agents(pid) {
  const parentOf = new Map();
  const found = [];
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] === DEMO_AGENT) found.push(Number(entry));
    } catch {
      // gone while being read
    }
  }
  const descends = (p) => {
    for (let up = parentOf.get(p); up; up = parentOf.get(up)) if (up === pid) return true;
    return false;
  };
  return found.filter(descends).filter(alive).sort();
}

// The fake notification service: what it was shown, and a click on a button of a notification.
class Notifications extends Child {
  static async start(flavour) {
    const service = new Notifications(FAKE_NOTIFICATIONS, [flavour], { stdio: ['pipe', 'pipe', 'inherit'] });
    await service.line((line) => line === 'ready');
    return service;
  }
  shown() {
    return this.seen.filter((line) => line.startsWith('notify\t')).map((line) => {
      const [, id, replaces, title, body, ...buttons] = line.split('\t');
      return { id, replaces, title, body, buttons: Object.fromEntries(buttons.map((b) => [b.slice(0, b.indexOf('=')), b.slice(b.indexOf('=') + 1)])) };
    });
  }
  notice(matching) {
    return waitFor('a notification', () => this.shown().find(matching));
  }
  withdrawn(id) {
    return waitFor(`notification ${id} withdrawn`, () => this.seen.includes(`withdraw ${id}`));
  }
  click(id, label) {
    this.process.stdin.write(`click ${id} ${label}\n`);
    return this.line((line) => line === `clicked ${id} ${label}`);
  }
}

// The application in the tray with two running agents, started from the command line.
class App {
  static async start({ binary = APP, executing = false } = {}) {
    const config = mkdtempSync(path.join(tmpdir(), 'reduri-actions-'));
    mkdirSync(path.join(config, 'tarvel-runner'));
    writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify([profile('one'), profile('two')]));
    // Agents that take jobs one after another, or that never take one (quitting then asks nothing).
    const env = {
      ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: DEMO_AGENT, NO_COLOR: '1',
      ...(executing ? { DEMO_PACE_MS: '400' } : { DEMO_REPEAT_MS: '1000' }),
    };
    const app = new App(new Child(binary, ['--hidden'], { env }), env, config, binary);
    await waitFor('the application on the bus', async () =>
      (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.NameHasOwner', 'io.tarvel.runner-desktop')) === '(true,)');
    await app.cli('start', 'one', 'two');
    await waitFor('two agents', () => app.agents().length === 2);
    return app;
  }
  constructor(child, env, config, binary) {
    Object.assign(this, { child, env, config, binary });
  }
  get pid() {
    return this.child.process.pid;
  }
  agents() {
    return agents(this.pid);
  }
  async cli(...args) {
    return (await run(this.binary, args, { env: this.env })).stdout;
  }
  async pidOf(id) {
    return JSON.parse(await this.cli('status', id, '--json')).pid ?? null;
  }
  // The application's action over org.freedesktop.Application, as the desktop activates it.
  activate(action, ...target) {
    const parameter = `[${target.map((t) => `<'${t}'>`).join(', ')}]`;
    return gdbus('--dest', 'io.tarvel.runner-desktop', '--object-path', OBJECT_PATH, '--method',
      'org.freedesktop.Application.ActivateAction', action, parameter, '{}');
  }
  async ended() {
    const timer = setTimeout(() => this.child.process.kill('SIGKILL'), 20000);
    const how = await this.child.exited;
    clearTimeout(timer);
    return how;
  }
  async stop() {
    await this.child.stop();
    rmSync(this.config, { recursive: true, force: true });
  }
}

const shown = () => waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
const hidden = () => waitFor('the window to hide', async () => (await windowState()) !== 'IsViewable');

for (const flavour of ['gtk', 'fdo']) {
  describe(`notifications through ${flavour === 'gtk' ? "GNOME's service" : 'the freedesktop service'}`, () => {
    let notifications;
    let app;
    afterEach(async () => {
      await app?.stop();
      await notifications?.stop();
    });

    test('a crash is told with Show logs and Restart, which do what they say; a start withdraws it', async () => {
      notifications = await Notifications.start(flavour);
      app = await App.start();
      // The desktop closes a notification whose button was chosen: one crash for each button.
      const crash = async (id) => {
        const first = await app.pidOf(id);
        process.kill(first, 'SIGKILL');
        const notice = await notifications.notice((n) => n.body.includes(`Demo ${id}`));
        const relaunched = await waitFor('the relaunched agent', async () => {
          const pid = await app.pidOf(id);
          return pid !== null && pid !== first && pid;
        });
        return { notice, relaunched };
      };
      const one = await crash('one');
      assert.equal(one.notice.title, 'Vornako Reduri');
      assert.equal(one.notice.body, '\u201cDemo one\u201d stopped unexpectedly \u2014 restarting');
      // The freedesktop protocol names the default action "default"; GLib keeps which one it is.
      assert.deepEqual(one.notice.buttons, {
        default: flavour === 'gtk' ? 'app.show-logs::one' : 'default',
        'Show logs': 'app.show-logs::one',
        Restart: 'app.restart::one',
      });
      if (flavour === 'gtk') assert.equal(one.notice.id, 'runtime-one');
      await notifications.click(one.notice.id, 'Show logs');
      await shown();

      const two = await crash('two');
      await notifications.click(two.notice.id, 'Restart');
      await waitFor('a restarted agent', async () => ![null, two.relaunched].includes(await app.pidOf('two')));
      assert.equal(notifications.shown().length, 2, 'one notification for each crash');
      // A start withdraws the runtime's notice (the desktop has closed the one whose button was chosen).
      if (flavour === 'gtk') {
        await app.cli('restart', 'one');
        await notifications.withdrawn('runtime-one');
      }
    });

    test('without a tray host, the first close while agents run is told once, with Show and Quit', async () => {
      notifications = await Notifications.start(flavour);
      app = await App.start();
      await app.activate('show');
      await shown();
      await windowAction('close');
      const notice = await notifications.notice((n) => n.title === 'The agents keep running');
      assert.match(notice.body, /Open it again from the applications menu/);
      assert.equal(notice.buttons.Show, 'app.show');
      assert.equal(notice.buttons.Quit, 'app.quit');

      await notifications.click(notice.id, 'Show');
      await shown();
      await windowAction('close');
      await hidden();
      await sleep(1000);
      assert.equal(notifications.shown().length, 1, 'the notice comes once');
    });
  });
}

describe('the application over D-Bus', () => {
  let app;
  let notifications;
  let watcher;
  afterEach(async () => {
    await app?.stop();
    await notifications?.stop();
    await watcher?.stop();
    notifications = watcher = undefined;
  });

  test('with a tray host a close is not told', async () => {
    watcher = await startWatcher();
    notifications = await Notifications.start('gtk');
    app = await App.start();
    await app.activate('show');
    await shown();
    await windowAction('close');
    await hidden();
    await sleep(1500);
    assert.deepEqual(notifications.shown(), []);
  });

  test('stop-all, start-all and restart act on the agents; ActivateAction("quit") stops every agent and ends it', async () => {
    app = await App.start();
    await app.activate('stop-all');
    await waitFor('no agent', () => app.agents().length === 0);
    await app.activate('start-all');
    await waitFor('two agents', () => app.agents().length === 2);
    const before = await app.pidOf('two');
    await app.activate('restart', 'two');
    await waitFor('a restarted agent', async () => ![null, before].includes(await app.pidOf('two')));

    const agentPids = app.agents();
    await app.activate('quit');
    assert.deepEqual(await app.ended(), { code: 0, signal: null });
    assert.deepEqual(agentPids.filter(alive), []);
  });

  test("the window carries the application's id and forwards the desktop's actions to the application", async () => {
    app = await App.start();
    await app.activate('show');
    await shown();
    const { stdout: tree } = await run('xwininfo', ['-root', '-tree']);
    const window = tree.split('\n').find((l) => l.includes('"Vornako Reduri": ("vornako-reduri"')).trim().split(' ')[0];
    const { stdout: props } = await run('xprop', ['-id', window, 'WM_CLASS', '_GTK_APPLICATION_ID', '_GTK_UNIQUE_BUS_NAME']);
    assert.match(props, /WM_CLASS\(STRING\) = "vornako-reduri", "io\.tarvel\.runner-desktop"/);
    assert.match(props, /_GTK_APPLICATION_ID\(UTF8_STRING\) = "io\.tarvel\.runner-desktop"/);
    const windowBus = /_GTK_UNIQUE_BUS_NAME\(UTF8_STRING\) = "([^"]+)"/.exec(props)[1];
    const owner = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.GetNameOwner', 'io.tarvel.runner-desktop');
    assert.ok(!owner.includes(windowBus), 'the window is a process of its own on the bus');

    await gdbus('--dest', windowBus, '--object-path', OBJECT_PATH, '--method',
      'org.freedesktop.Application.ActivateAction', 'stop-all', '[]', '{}');
    await waitFor('no agent', () => app.agents().length === 0);
    await gdbus('--dest', windowBus, '--object-path', OBJECT_PATH, '--method',
      'org.freedesktop.Application.ActivateAction', 'quit', '[]', '{}');
    assert.deepEqual(await app.ended(), { code: 0, signal: null });
  });

  test('where no window can be shown, quitting while agents work asks in a notification; Quit when idle quits once they are idle', async () => {
    // The program without the window program beside it or installed: no window can start.
    const folder = mkdtempSync(path.join(tmpdir(), 'reduri-nowindow-'));
    const binary = path.join(folder, 'vornako-reduri');
    copyFileSync(APP, binary);
    await run('chmod', ['+x', binary]);
    try {
      notifications = await Notifications.start('gtk');
      app = await App.start({ binary, executing: true });
      await waitFor('an agent at work', async () =>
        JSON.parse(await app.cli('list', '--json')).some((r) => r.status?.activity === 'executing'), { timeoutMs: 30000 });
      const agentPids = app.agents();
      await app.activate('quit');
      const question = await notifications.notice((n) => n.title === 'Quit while agents are at work?');
      assert.match(question.body, /^[12] runtimes? (is|are) executing (a job|jobs)\.$/);
      assert.deepEqual(question.buttons, { 'Quit now': 'app.quit-now', 'Quit when idle': 'app.quit-when-idle' });
      assert.equal(app.child.process.exitCode, null, 'it asks first');
      await notifications.click(question.id, 'Quit when idle');
      assert.deepEqual(await app.ended(), { code: 0, signal: null });
      assert.deepEqual(agentPids.filter(alive), []);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('the terminal: stop --all stops every agent and the application runs on; quit ends it without asking', async () => {
    app = await App.start({ executing: true });
    const agentPids = app.agents();
    assert.equal(await app.cli('stop', '--all'), 'stopped Demo one\nstopped Demo two\n');
    assert.deepEqual(agentPids.filter(alive), []);
    assert.equal(app.child.process.exitCode, null);
    await app.cli('start', 'one', 'two');
    await waitFor('an agent at work', async () =>
      JSON.parse(await app.cli('list', '--json')).some((r) => r.status?.activity === 'executing'), { timeoutMs: 30000 });
    const working = app.agents();
    assert.equal(await app.cli('quit'), 'quitting: every agent stops\n');
    assert.deepEqual(await app.ended(), { code: 0, signal: null });
    assert.deepEqual(working.filter(alive), []);
  });
});
