// The application's window, bridge, tray and lifecycle, on a desktop of the test's own (run under
// tests/support/with-desktop), driven through WebKitWebDriver and the session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { APP, Child, NotificationMonitor, Session, SN_WATCHER, gdbus, sleep, waitFor, windowAction, windowState } from './desktop.mjs';

// The tray's menu as the desktop's tray host sees it, over StatusNotifierItem and dbusmenu.
class TrayMenu {
  static async of(watcher) {
    const [sender, item] = (await watcher.line((line) => line.startsWith(':'))).split(' ');
    const menu = /'(\/[^']*)'/.exec(
      await gdbus('--dest', sender, '--object-path', item, '--method', 'org.freedesktop.DBus.Properties.Get',
        'org.kde.StatusNotifierItem', 'Menu'),
    )[1];
    const title = await gdbus('--dest', sender, '--object-path', item, '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Title');
    return new TrayMenu(sender, menu, title);
  }
  constructor(sender, menu, title) {
    Object.assign(this, { sender, menu, title });
  }
  async items() {
    const layout = await gdbus('--dest', this.sender, '--object-path', this.menu, '--method',
      'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
  }
  async click(label) {
    const item = (await this.items()).find((i) => i.label === label);
    await gdbus('--dest', this.sender, '--object-path', this.menu, '--method', 'com.canonical.dbusmenu.Event',
      item.id, 'clicked', '<0>', '0');
  }
}

function startWatcher() {
  const watcher = new Child(SN_WATCHER, []);
  return watcher.line((line) => line === 'ready').then(() => watcher);
}

const processAlive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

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
    assert.deepEqual((await tray.items()).map((i) => i.label), ['Show Vornako Reduri', 'Quit']);
    await session.script('window.survivor = 42; return null');
    assert.equal(await windowState(), 'IsViewable');
    await windowAction('ctrl-w');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await tray.click('Show Vornako Reduri');
    await waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
    assert.equal(await session.script('return window.survivor'), 42);
  });
});

describe('one instance', () => {
  test('the close button hides the window, a second launch shows it; SIGTERM ends the application with status 0', async () => {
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
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    }
  });
});
