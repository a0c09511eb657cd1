// In the tray: resident memory and CPU of the application's own processes (the agents left out)
// with 10 running demo agents, started `--hidden` and never shown, and again 70 s after its window
// was shown once and closed. Each given build is measured in turn, so that builds compared share
// one run and one load.
//
//   REDURI_X_WINDOW=<build>/tests/shell/x_window \
//     tests/support/with-desktop node bench/shell/tray_bench.mjs <demo-agent> <label>=<vornako-reduri> ...
//
// CPU is the processes' own CPU time (utime + stime from /proc/<pid>/stat) over 60 s, as a
// percentage of one core; memory is the sum of their VmRSS at the end of those 60 s.
import { readFileSync, rmSync } from 'node:fs';
import { Child, sleep, waitFor, windowAction, windowState } from '../../tests/shell/desktop.mjs';
import { appProcesses, cpuTicks, nameOf, rssKiB, tenTrayProfiles } from './running_agents.mjs';

const [agent, ...builds] = process.argv.slice(2);
const TICKS_PER_S = 100; // USER_HZ on Linux
const SETTLE_MS = 10000;
const SPAN_MS = 60000;
const AFTER_CLOSE_MS = 70000;

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// CPU % of one core over SPAN_MS and resident MiB at its end, of the processes there at its start
// and its end (a process that came and went in between is not seen).
async function measure(app) {
  const before = new Map(appProcesses(app).map((pid) => [pid, cpuTicks(pid)]));
  await sleep(SPAN_MS);
  let ticks = 0;
  let kib = 0;
  const names = [];
  for (const pid of appProcesses(app)) {
    try {
      ticks += cpuTicks(pid) - (before.get(pid) ?? cpuTicks(pid));
      kib += rssKiB(pid);
      names.push(nameOf(pid));
    } catch {
      // gone while being read
    }
  }
  return { cpu: (ticks / TICKS_PER_S / (SPAN_MS / 1000)) * 100, mib: kib / 1024, names };
}

async function inTheTray(binary) {
  const { config, ids, env, cli } = tenTrayProfiles(binary, agent);
  const app = new Child(binary, ['--hidden'], { env });
  try {
    await waitFor('the application', () => cli('list').then(() => true, () => false));
    await cli('start', ...ids);
    await waitFor('10 running agents', async () =>
      JSON.parse((await cli('list', '--json')).stdout).filter((r) => r.status?.state === 'running').length === 10);
    await sleep(SETTLE_MS);
    const neverShown = await measure(app.process.pid);
    await new Child(binary, [], { env }).exited;
    await waitFor('the window', async () => (await windowState()) === 'IsViewable', { timeoutMs: 30000 });
    await sleep(5000);
    await windowAction('close');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await sleep(AFTER_CLOSE_MS);
    const afterClose = await measure(app.process.pid);
    return { neverShown, afterClose };
  } finally {
    await app.stop();
    rmSync(config, { recursive: true, force: true });
  }
}

const fmt = (n) => n.toFixed(2);
console.log('| build | load avg | never shown: MiB | never shown: CPU % | 70 s after close: MiB | 70 s after close: CPU % | processes after close |');
console.log('|---|---|---|---|---|---|---|');
for (const build of builds) {
  const [label, binary] = build.split('=');
  const atStart = load();
  const { neverShown, afterClose } = await inTheTray(binary);
  console.log(`| ${label} | ${atStart} | ${fmt(neverShown.mib)} | ${fmt(neverShown.cpu)} | ${fmt(afterClose.mib)} | ` +
    `${fmt(afterClose.cpu)} | ${afterClose.names.join(', ')} |`);
}
