// The real application with a session bus and no display at all (no DISPLAY, no WAYLAND_DISPLAY):
// it starts in the tray, runs real demo agents, answers the command line and quits with every agent
// stopped, and the supervising process never maps a GUI toolkit or a graphics driver.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { APP, Child, DEMO_AGENT, alive, profile, waitFor } from './desktop.mjs';

const config = mkdtempSync(path.join(tmpdir(), 'reduri-no-display-'));
const env = { ...process.env, XDG_CONFIG_HOME: config, XDG_STATE_HOME: path.join(config, 'state'), TARVEL_AGENT_BIN: DEMO_AGENT, NO_COLOR: '1' };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

function cli(...args) {
  return new Promise((resolve) => {
    execFile(APP, args, { env, timeout: 30000 }, (error, stdout, stderr) => {
      resolve({ status: error ? error.code : 0, stdout, stderr });
    });
  });
}

const pidOf = async (id) => JSON.parse((await cli('status', id, '--json')).stdout).pid;

after(() => rmSync(config, { recursive: true, force: true }));

test('without a display: starts hidden, runs agents, answers the command line, quits with every agent stopped', async () => {
  mkdirSync(path.join(config, 'tarvel-runner'));
  writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify([profile('alpha'), profile('beta')]));
  const app = new Child(APP, ['--hidden'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  app.process.stderr.on('data', (chunk) => { stderr += chunk; });
  try {
    await waitFor('the application on the bus', async () => (await cli('list')).stderr === '');
    for (const id of ['alpha', 'beta']) {
      assert.deepEqual(await cli('start', id), { status: 0, stdout: `started Demo ${id}\n`, stderr: '' });
    }
    const pids = [await waitFor('alpha to run', () => pidOf('alpha')), await waitFor('beta to run', () => pidOf('beta'))];
    assert.ok(pids.every(alive), 'both agents run');
    assert.match((await cli('list')).stdout, new RegExp(`Demo alpha +alpha +claude +running +${pids[0]}`));

    const maps = readFileSync(`/proc/${app.process.pid}/maps`, 'utf8');
    const graphical = maps.split('\n').filter((line) => /libgtk|libgdk|\/libGL|\/libEGL|_dri\.so|\/dri\/|LLVM/.test(line));
    assert.deepEqual(graphical, [], 'no toolkit, GL or driver in the supervising process');
    assert.ok(alive(app.process.pid), 'the application runs on');

    app.process.kill('SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.deepEqual(pids.map(alive), [false, false], 'every agent stopped');
    assert.doesNotMatch(stderr, /display/i);
  } finally {
    await app.stop();
  }
});
