// The command line against the real application on a desktop of the test's own: each case runs a
// second process and checks its output and exit status. The application is first absent, then
// started in the tray by `add`, and runs the demo agent, which prints the same line over and over.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { APP, DEMO_AGENT, alive, profile, sleep, waitFor, windowState } from './desktop.mjs';

const CODE = JSON.parse(readFileSync(new URL('../vectors/connect_code.json', import.meta.url), 'utf8'))
  .cases.find((c) => c.code?.startsWith('tarvel:') && c.payload?.engine).code;

const config = mkdtempSync(path.join(tmpdir(), 'reduri-cli-'));
const env = { ...process.env, XDG_CONFIG_HOME: config, XDG_STATE_HOME: path.join(config, 'state'), TARVEL_AGENT_BIN: DEMO_AGENT, DEMO_REPEAT_MS: '5', NO_COLOR: '1' };

// Runs the command line to its end: {status, stdout, stderr}.
function cli(...args) {
  return cliWith({}, ...args);
}

function cliWith(moreEnv, ...args) {
  return new Promise((resolve) => {
    execFile(APP, args, { env: { ...env, ...moreEnv }, timeout: 30000 }, (error, stdout, stderr) => {
      resolve({ status: error ? error.code : 0, stdout, stderr });
    });
  });
}

// The application started by the command line: found by its command line, ended by its pid.
function applicationPid() {
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const words = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (words[0] === APP && words[1] === '--hidden') return Number(entry);
    } catch {
      // gone while being read
    }
  }
  return null;
}

const table = (...cases) => async () => {
  for (const [args, status, stdout, stderr = /^$/] of cases) {
    const result = await cli(...args);
    assert.equal(result.status, status, `${args.join(' ')}: ${JSON.stringify(result)}`);
    assert.match(result.stdout, stdout, args.join(' '));
    assert.match(result.stderr, stderr, args.join(' '));
  }
};

describe('the command line', () => {
  after(async () => {
    const pid = applicationPid();
    if (pid) {
      process.kill(pid, 'SIGTERM');
      await waitFor('the application to end', () => !alive(pid));
    }
    rmSync(config, { recursive: true, force: true });
  });

  test('usage errors exit 2 with a message; help and version exit 0', table(
    [['frobnicate'], 2, /^$/, /unknown command `frobnicate`/],
    [['start'], 2, /^$/, /missing RUNTIME for `start`/],
    [['logs', 'x', '-n', 'many'], 2, /^$/, /-n takes a number of lines, not `many`/],
    [['list', '--bogus'], 2, /^$/, /unknown option `--bogus` for `list`/],
    [['logs', '--help'], 0, /^Usage: vornako-reduri logs RUNTIME/],
    [['--version'], 0, /^vornako-reduri \d+\.\d+\.\d+\n$/],
  ));

  test('without the application: the stored runtimes are all stopped, stop succeeds, logs and check exit 3', async () => {
    mkdirSync(path.join(config, 'tarvel-runner'));
    writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'),
      JSON.stringify([profile('old', { name: 'Old one', runtime_id: 'rt-old', engine: 'grok' })]));
    await table(
      [['list'], 0, /^NAME +ID +ENGINE +STATE +PID +RESTARTS +ACTIVITY\nOld one +old +grok +stopped +0\n$/, /not running/],
      [['status', 'old one'], 0, /Old one +old +grok +stopped/, /not running/],
      [['stop', 'old'], 0, /nothing is running/],
      [['logs', 'old'], 3, /^$/, /not running/],
      [['check', 'old'], 3, /^$/, /not running/],
      [['start', 'nosuch'], 1, /^$/, /^vornako-reduri: no runtime `nosuch`; the runtimes are: Old one \(old\)\n$/],
      [['restart', 'old', 'nosuch'], 1, /^$/, /no runtime `nosuch`/],
    )();
    const listed = JSON.parse((await cli('list', '--json')).stdout);
    assert.deepEqual(listed.map((r) => [r.id, r.status]), [['old', null]]);
    const status = JSON.parse((await cli('status', 'old', '--json')).stdout);
    assert.deepEqual(status, {
      id: 'old', state: 'stopped', kind: 'stopped', pid: null, restarts: 0, activity: '', stopping_after_job: false, limits: {},
      limits_not_applied: [], confined: false, confinement_hint: null,
    });
    assert.equal(applicationPid(), null, 'nothing started the application');
  });

  test('add starts the application in the tray and adds the runtime from the code', async () => {
    const added = await cli('add', CODE);
    assert.equal(added.status, 0, JSON.stringify(added));
    assert.match(added.stdout, /^added Runtime rt-7f3 \(rt_[0-9a-z]{8}\)\n$/);
    assert.ok(applicationPid(), 'the application runs');
    assert.notEqual(await windowState(), 'IsViewable');
    const listed = JSON.parse((await cli('list', '--json')).stdout);
    assert.deepEqual(listed.map((r) => [r.name, r.engine]), [['Old one', 'grok'], ['Runtime rt-7f3', 'codex']]);
    await table([['add', 'tarvel:%%%'], 1, /^$/, /^vornako-reduri: .+\n$/])();
  });

  test('start, status, logs, restart and stop act on the real agent', async () => {
    const started = await cli('start', 'runtime RT-7F3');
    assert.deepEqual(started, { status: 0, stdout: 'started Runtime rt-7f3\n', stderr: '' });
    const status = async () => JSON.parse((await cli('status', 'Runtime rt-7f3', '--json')).stdout);
    const running = await waitFor('the agent to run', async () => ((await status()).pid ? status() : null));
    assert.equal(running.state, 'running');
    assert.ok(alive(running.pid));
    assert.match((await cli('list')).stdout, new RegExp(`Runtime rt-7f3 +rt_\\w+ +codex +running +${running.pid} +0`));

    await waitFor('some output', async () => JSON.parse((await cli('logs', 'Runtime rt-7f3', '--json')).stdout).length >= 3);
    const lastTwo = await cli('logs', 'Runtime rt-7f3', '-n', '2');
    assert.equal(lastTwo.status, 0);
    assert.equal(lastTwo.stdout.split('\n').length, 3, lastTwo.stdout);

    const restarted = await cli('restart', 'Runtime rt-7f3');
    assert.deepEqual(restarted, { status: 0, stdout: 'restarted Runtime rt-7f3\n', stderr: '' });
    assert.equal(alive(running.pid), false);
    const again = await waitFor('the agent to run again', async () => (await status()).pid);
    assert.notEqual(again, running.pid);

    assert.deepEqual(await cli('stop', 'Runtime rt-7f3'), { status: 0, stdout: 'stopped Runtime rt-7f3\n', stderr: '' });
    assert.equal(alive(again), false);

    // The demo agent here never claims a job: stop after the job stops it at once.
    await cli('start', 'Runtime rt-7f3');
    const third = await waitFor('the agent to run a third time', async () => (await status()).pid);
    const afterJob = await cli('stop', 'Runtime rt-7f3', '--after-job');
    assert.deepEqual(afterJob, { status: 0, stdout: 'stopped Runtime rt-7f3\n', stderr: '' });
    assert.equal(alive(third), false);
  });

  test('logs -f shows new lines, also once the log is full of equal lines, until the caller goes away', async () => {
    await cli('start', 'Runtime rt-7f3');
    await waitFor('a log full of heartbeats', async () => {
      const lines = JSON.parse((await cli('logs', 'Runtime rt-7f3', '--json')).stdout);
      return lines.length === 500 && lines.every((line) => line === 'heartbeat');
    });
    const follow = () => {
      const child = spawn(APP, ['logs', 'Runtime rt-7f3', '-f', '-n', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      child.out = '';
      child.stdout.on('data', (chunk) => {
        child.out += chunk;
      });
      return child;
    };
    const [first, second] = [follow(), follow()];
    await waitFor('new lines in both', () => first.out.split('\n').length > 3 && second.out.split('\n').length > 3);
    assert.match(first.out, /^(heartbeat\n|… \d+ lines? dropped\n)+$/);
    first.kill('SIGINT');
    await sleep(1000);
    const before = second.out.length;
    await waitFor('the second to go on', () => second.out.length > before);
    second.kill('SIGINT');
    await cli('stop', 'Runtime rt-7f3');
  });

  test('output is UTF-8 whatever the locale', async () => {
    const checked = await cliWith({ LC_ALL: 'C', LANG: 'C' }, 'check', 'old');
    assert.equal(checked.status, 0, JSON.stringify(checked));
    assert.match(checked.stdout, /^[✓✗] .+ — .*\n/);
    assert.doesNotMatch(checked.stdout, /^\? /m);
    const listed = await cliWith({ LC_ALL: 'C', LANG: 'C' }, 'check', 'old', '--json');
    assert.ok(JSON.parse(listed.stdout).length > 0);
  });

  test('check prints one line per readiness check; bad runtimes are errors that name the candidates', table(
    [['check', 'old'], 0, /^[✓✗] .+ — .*\n/],
    [['status', 'old'], 0, /^NAME .*\nOld one +old +grok +stopped +0\nconfinement: not confined\nreadiness \(checked (just now|\d+ s ago)\): \d+ of \d+ pass\n/],
    [['start', 'nobody'], 1, /^$/, /no runtime `nobody`; the runtimes are: Old one \(old\), Runtime rt-7f3 \(rt_\w+\)/],
    [['stop', 'old', 'nobody'], 1, /^$/, /no runtime `nobody`/],
  ));

  test('history, logs --job and search read the kept history, with the application running and after it ended', async () => {
    // The agent runs jobs rather than heartbeats: the application is started again with that setting.
    const earlier = applicationPid();
    if (earlier) {
      process.kill(earlier, 'SIGTERM');
      await waitFor('the earlier application to end', () => !alive(earlier));
    }
    const jobsEnv = { DEMO_REPEAT_MS: '', DEMO_PACE_MS: '100' };
    assert.deepEqual(await cliWith(jobsEnv, 'start', 'Runtime rt-7f3'), { status: 0, stdout: 'started Runtime rt-7f3\n', stderr: '' });
    const jobs = async (...args) => JSON.parse((await cli('history', ...args, '--json')).stdout);
    // Every fourth job of the demo agent fails; the history is committed within a second.
    const failed = await waitFor('a failed job in the history', async () => {
      const kept = await jobs('Runtime rt-7f3', '--failed');
      return kept.length ? kept[0] : null;
    });
    assert.equal(Number(failed.name.replace('job-', '')) % 4, 0, failed.name);
    assert.equal(failed.result, 'failed');
    assert.ok(failed.duration_ms >= 300, JSON.stringify(failed));
    await cli('stop', 'Runtime rt-7f3');
    // The stop ended the run and any job it was in; the file says so as soon as the stop is done.
    assert.deepEqual((await jobs('Runtime rt-7f3')).filter((job) => job.result === null), []);

    const answers = async () => ({
      table: await cli('history', 'Runtime rt-7f3', '--since', '1h'),
      job: await cli('logs', 'Runtime rt-7f3', '--job', String(failed.job)),
      search: await cli('search', 'pretend failure', 'Runtime rt-7f3'),
      searchJson: JSON.parse((await cli('search', 'pretend', '--json')).stdout),
      none: await cli('history', 'old'),
    });
    const running = await answers();
    assert.equal(running.table.status, 0);
    assert.match(running.table.stdout, new RegExp(`\\n${failed.job} +rt_\\w+ +${failed.name} +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +\\d+s +failed\\n`));
    const name = failed.name;
    assert.equal(running.job.stdout, `pull: claimed ${name}\n` + [1, 2, 3].map((n) => `${name}: working, step ${n} of 3\n`).join('') +
      `job failed ${name}: pretend failure\n`);
    assert.equal(running.job.stderr.split(': failed, claimed ')[0], `job ${failed.job} (${name}) on ${failed.id}`);
    assert.match(running.search.stdout, /^\d{4}-.* rt_\w+  job failed job-\d+: pretend failure\n/);
    const hit = running.searchJson[0];
    assert.deepEqual(hit.ranges, [[hit.text.indexOf('pretend'), hit.text.indexOf('pretend') + 7]]);
    assert.deepEqual([running.none.status, running.none.stdout.split('\n').length], [0, 2], 'a header and no job');
    await table(
      [['logs', 'Runtime rt-7f3', '--job', 'job-999999'], 1, /^$/, /^vornako-reduri: job not found\n$/],
      [['history', '--since', 'soon'], 2, /^$/, /--since takes a time like 90s/],
      [['logs', 'old', '--job', 'x', '-f'], 2, /^$/, /cannot follow/],
    )();

    // Ended: the same questions get the same answers, read from the file alone.
    const pid = applicationPid();
    process.kill(pid, 'SIGTERM');
    await waitFor('the application to end', () => !alive(pid));
    const ended = await answers();
    assert.deepEqual(ended, running);
  });
});
