// The supervising process left alone in the tray: its own CPU, wakeups and resident memory with
// 10 running demo agents and the window hidden, a tray host on the bus, so that the tray's menu
// (one entry per runtime) is exported as on a desktop. Each given build is
// measured in turn, round after round, so that the builds compared share one run and one load.
//
//   REDURI_SN_WATCHER=build/default/tests/shell/sn_watcher tests/support/with-desktop \
//     node bench/shell/tray_menu_bench.mjs <demo-agent> <rounds> <label>=<vornako-reduri> ...
//
// CPU is the process's own CPU time (utime + stime from /proc/<pid>/stat) over 30 s, as a
// percentage of one core; wakeups are its threads' context switches over the same 30 s, per
// second, for the main thread (GTK, the tray) and for all of them. The process is the one
// launched here, found by its pid.
import { rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Child, sleep, startWatcher, waitFor } from '../../tests/shell/desktop.mjs';
import { contextSwitches, cpuTicks, rssKiB, tenTrayProfiles } from './running_agents.mjs';

const [agent, rounds, ...builds] = process.argv.slice(2);
const TICKS_PER_S = 100; // USER_HZ on Linux
const SPAN_MS = 30000;

async function measure(binary) {
  const { config, ids, env, cli } = tenTrayProfiles(binary, agent);
  const watcher = await startWatcher();
  const app = new Child(binary, ['--hidden'], { env });
  try {
    await watcher.line((line) => line.startsWith(':'));
    await waitFor('the application', () => cli('list').then(() => true, () => false));
    await cli('start', ...ids);
    await waitFor('10 running agents', async () =>
      JSON.parse((await cli('list', '--json')).stdout).filter((r) => r.status?.state === 'running').length === 10);
    await sleep(5000);
    const pid = app.process.pid;
    const load = loadavg().map((l) => l.toFixed(2)).join(' ');
    const before = cpuTicks(pid);
    const switchedBefore = contextSwitches(pid);
    await sleep(SPAN_MS);
    const cpu = (((cpuTicks(pid) - before) / TICKS_PER_S) / (SPAN_MS / 1000)) * 100;
    const switched = contextSwitches(pid);
    const perSecond = (tids) => (tids.reduce((sum, tid) => sum + switched.get(tid) - (switchedBefore.get(tid) ?? 0), 0) / (SPAN_MS / 1000)).toFixed(1);
    return {
      load, cpu: cpu.toFixed(2), rss: (rssKiB(pid) / 1024).toFixed(1), mainWakeups: perSecond([pid]), allWakeups: perSecond([...switched.keys()]),
    };
  } finally {
    await app.stop();
    await watcher.stop();
    rmSync(config, { recursive: true, force: true });
  }
}

console.log('| round | build | load avg | app CPU % | main thread wakeups/s | all threads wakeups/s | app RSS MiB |');
console.log('|---|---|---|---|---|---|---|');
for (let round = 1; round <= Number(rounds); round++) {
  for (const build of builds) {
    const [label, binary] = build.split('=');
    const { load, cpu, rss, mainWakeups, allWakeups } = await measure(binary);
    console.log(`| ${round} | ${label} | ${load} | ${cpu} | ${mainWakeups} | ${allWakeups} | ${rss} |`);
  }
}
