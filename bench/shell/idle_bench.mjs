// The window left alone: CPU and resident memory of the application and its WebKit processes with
// 10 running demo agents, the window visible for 20 s and then hidden for 20 s. Each given build
// is measured in turn, round after round, so that builds compared share one run and one load.
//
//   tests/support/with-desktop node bench/shell/idle_bench.mjs <demo-agent> <rounds> <label>=<vornako-reduri> ...
//
// CPU is the processes' own CPU time (utime + stime from /proc/<pid>/stat) over the interval, as a
// percentage of one core, so that a busy machine slows the figure less than a wall-clock one.
import { readFileSync } from 'node:fs';
import { Session, sleep, waitFor, windowAction, windowState } from '../../tests/shell/desktop.mjs';
import { appProcesses, nameOf, startTenAgents, tenCardsShown } from './running_agents.mjs';

const [agent, rounds, ...builds] = process.argv.slice(2);
const TICKS_PER_S = 100; // USER_HZ on Linux
const SETTLE_MS = 5000;
const SPAN_MS = 20000;

const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
// The supervising process, the window process (when the build has one; its name cut to 15
// characters), and WebKit's web and network processes.
const KINDS = ['vornako-reduri', 'vornako-reduri-', 'WebKitWebProces', 'WebKitNetworkPr'];

// The application's processes, by kind.
function processes() {
  const byKind = {};
  for (const pid of appProcesses()) if (KINDS.includes(nameOf(pid))) byKind[nameOf(pid)] = pid;
  return byKind;
}

async function cpuOver(byKind, ms) {
  const before = Object.fromEntries(Object.entries(byKind).map(([k, pid]) => [k, cpuTicks(pid)]));
  await sleep(ms);
  return Object.fromEntries(Object.entries(byKind).map(([k, pid]) =>
    [k, ((cpuTicks(pid) - before[k]) / TICKS_PER_S / (ms / 1000)) * 100]));
}

async function measure(binary) {
  const session = await Session.start({ binary, env: { ...process.env, TARVEL_AGENT_BIN: agent } });
  try {
    await startTenAgents(session, 'idle');
    await tenCardsShown(session);
    await sleep(SETTLE_MS);
    const focused = await session.script('return document.hasFocus()');
    const byKind = processes();
    const visible = await cpuOver(byKind, SPAN_MS);
    const rss = Object.fromEntries(Object.entries(byKind).map(([k, pid]) => [k, rssKiB(pid) / 1024]));
    await windowAction('ctrl-w');
    await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
    await sleep(SETTLE_MS);
    const hidden = await cpuOver(byKind, SPAN_MS);
    return { visible, hidden, rss, focused };
  } finally {
    await session.end();
  }
}

const fmt = (n) => (n === undefined ? '-' : n.toFixed(1));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log('| round | build | load avg | focused | app CPU % | window CPU % | web CPU % | network CPU % | hidden: web CPU % | hidden: all CPU % | app RSS MiB | window RSS MiB | web RSS MiB | network RSS MiB | RSS total MiB |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
for (let round = 1; round <= Number(rounds); round++) {
  for (const build of builds) {
    const [label, binary] = build.split('=');
    const atStart = load();
    const { visible, hidden, rss, focused } = await measure(binary);
    const [app, window, web, net] = KINDS;
    const hiddenAll = KINDS.reduce((sum, k) => sum + (hidden[k] ?? 0), 0);
    const rssTotal = KINDS.reduce((sum, k) => sum + (rss[k] ?? 0), 0);
    console.log(`| ${round} | ${label} | ${atStart} | ${focused} | ${fmt(visible[app])} | ${fmt(visible[window])} | ${fmt(visible[web])} | ` +
      `${fmt(visible[net])} | ${fmt(hidden[web])} | ${fmt(hiddenAll)} | ${fmt(rss[app])} | ${fmt(rss[window])} | ${fmt(rss[web])} | ` +
      `${fmt(rss[net])} | ${fmt(rssTotal)} |`);
  }
}
