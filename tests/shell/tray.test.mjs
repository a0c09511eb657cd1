// The tray as a desktop's tray host sees it (StatusNotifierItem and its dbusmenu on the session
// bus), on a desktop of the test's own, with the application driving real demo agents.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  DEMO_AGENT, Session, TrayMenu, alive, profile, sleep, startWatcher, waitFor, windowAction, windowState,
} from './desktop.mjs';

const statusOf = async (session, id) => (await session.invoke('runtime_status', {})).ok.find((s) => s.id === id);
const pidOf = async (session, id) => (await statusOf(session, id))?.pid ?? null;

// The runtime entries' labels, waited for until `expected` holds.
async function waitForRuntimes(tray, expected) {
  let seen;
  try {
    return await waitFor(`the runtime entries ${JSON.stringify(expected)}`, async () => {
      seen = (await tray.items()).map((i) => i.label).filter((l) => l.startsWith('Demo '));
      return JSON.stringify(seen) === JSON.stringify(expected) && seen;
    });
  } catch (error) {
    throw new Error(`${error.message}; last seen ${JSON.stringify(seen)}`);
  }
}

async function entry(tray, label) {
  return (await tray.items()).find((i) => i.label === label);
}

describe('the tray menu', () => {
  let watcher;
  let session;
  let tray;
  before(async () => {
    watcher = await startWatcher();
    session = await Session.start({ env: { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT } });
    for (const id of ['alpha', 'beta']) await session.invoke('save_runtime', { rt: profile(id) });
    tray = await TrayMenu.of(watcher);
  });
  after(async () => {
    await session?.end();
    await watcher?.stop();
  });

  test('each runtime with its state and its four entries sits between Show and Start all', async () => {
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
    const items = await tray.items();
    assert.deepEqual(items.map((i) => i.label), [
      'Show Vornako Reduri', 'Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped', 'Start all', 'Stop all',
      'About Vornako Reduri', 'Quit',
    ]);
    const alpha = items[1].children.map(({ label, enabled }) => [label, enabled]);
    assert.deepEqual(alpha, [['Start', true], ['Stop', false], ['Restart', false], ['Logs', true]]);
    assert.equal((await entry(tray, 'Stop all')).enabled, false);
  });

  test('Start, Restart and Stop act on the real agent, and the open menu follows without being rebuilt', async () => {
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
    const { revision } = await tray.layout();

    await tray.click('Start', 'Demo alpha \u2014 stopped');
    await waitForRuntimes(tray, ['Demo alpha \u2014 running', 'Demo beta \u2014 stopped']);
    const first = await pidOf(session, 'alpha');
    assert.ok(alive(first), 'the agent runs');
    const running = (await entry(tray, 'Demo alpha \u2014 running')).children.map(({ label, enabled }) => [label, enabled]);
    assert.deepEqual(running, [['Start', false], ['Stop', true], ['Restart', true], ['Logs', true]]);

    await tray.click('Restart', 'Demo alpha \u2014 running');
    const second = await waitFor('a new agent', async () => {
      const pid = await pidOf(session, 'alpha');
      return pid !== null && pid !== first && pid;
    });
    assert.equal(alive(first), false, 'the first agent is gone');
    assert.ok(alive(second));
    await waitForRuntimes(tray, ['Demo alpha \u2014 running', 'Demo beta \u2014 stopped']);

    await tray.click('Stop', 'Demo alpha \u2014 running');
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
    assert.equal(alive(second), false, 'stop ends the agent');
    assert.equal((await tray.layout()).revision, revision, 'the states changed labels, not the menu');
  });

  test('Start all and Stop all act on every runtime', async () => {
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
    await tray.click('Start all');
    await waitForRuntimes(tray, ['Demo alpha \u2014 running', 'Demo beta \u2014 running']);
    const pids = [await pidOf(session, 'alpha'), await pidOf(session, 'beta')];
    assert.ok(pids.every(alive), 'both agents run');
    assert.equal((await entry(tray, 'Start all')).enabled, false, 'nothing is left to start');

    await tray.click('Stop all');
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
    assert.deepEqual(pids.map(alive), [false, false]);
  });

  test('a runtime added while the application runs gets its entry', async () => {
    await session.invoke('save_runtime', { rt: profile('gamma') });
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped', 'Demo gamma \u2014 stopped']);
    await session.invoke('remove_runtime', { id: 'gamma' });
    await waitForRuntimes(tray, ['Demo alpha \u2014 stopped', 'Demo beta \u2014 stopped']);
  });

  test('Logs shows the hidden window open on that runtime\'s logs', async () => {
    await windowAction('ctrl-w');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await tray.click('Logs', 'Demo beta \u2014 stopped');
    await waitFor('the window to show', async () => (await windowState()) === 'IsViewable');
    const panel = await waitFor('the logs panel', () => session.script(`
      const drawer = document.getElementById('logDrawer');
      return !drawer.hidden && [drawer.dataset.name, document.getElementById('logTitle').textContent];`));
    assert.deepEqual(panel, ['Demo beta', 'Logs \u2014 Demo beta']);
  });
});

describe('the tray icon', () => {
  test('is the one-colour logo from the host\'s icon folder; a runtime that gives up marks it until the window is shown', async () => {
    const watcher = await startWatcher();
    const env = { ...process.env, TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_CRASH_AFTER_MS: '50' };
    const session = await Session.start({ env });
    try {
      const tray = await TrayMenu.of(watcher);
      const folder = await tray.property('IconThemePath');
      assert.equal(await tray.property('IconName'), 'io.tarvel.runner-desktop-symbolic');
      assert.equal(await tray.property('AttentionIconName'), 'io.tarvel.runner-desktop-attention-symbolic');
      for (const file of ['io.tarvel.runner-desktop-symbolic.svg', 'io.tarvel.runner-desktop-attention-symbolic.svg']) {
        assert.ok(existsSync(path.join(folder, file)), `${file} is where the host looks`);
      }
      assert.equal(await tray.property('Status'), 'Active');

      await session.invoke('save_runtime', { rt: profile('crasher') });
      await waitFor('its entry', async () => (await entry(tray, 'Demo crasher \u2014 stopped')) !== undefined);
      await tray.click('Start', 'Demo crasher \u2014 stopped');
      // Five rapid failures with their back-off between them.
      await waitFor('the mark', async () => (await tray.property('Status')) === 'NeedsAttention', { timeoutMs: 90000 });
      const [label] = (await tray.items()).map((i) => i.label).filter((l) => l.startsWith('Demo crasher'));
      assert.match(label, /^Demo crasher \u2014 errored: gave up after 5 rapid failures/);

      await tray.click('Show Vornako Reduri');
      await waitFor('the plain icon', async () => (await tray.property('Status')) === 'Active');
      // Seen stays seen: the same give-up does not mark the icon again.
      await sleep(2500);
      assert.equal(await tray.property('Status'), 'Active');
    } finally {
      await session.end();
      await watcher.stop();
    }
  });
});
