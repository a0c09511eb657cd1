// What the shell's idle benchmarks share: 10 demo agents started through the bridge, and the
// application's own processes found under it in /proc.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { profile, waitFor } from '../../tests/shell/desktop.mjs';

const stat = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8');
export const nameOf = (pid) => /\((.*)\)/.exec(stat(pid))[1];
const parentOf = (pid) => Number(stat(pid).split(') ')[1].split(' ')[1]);
const findByName = () => allPids().find((pid) => { try { return nameOf(pid) === 'vornako-reduri'; } catch { return false; } });
const fields = (pid) => stat(pid).split(') ')[1].split(' ');
// The process's own CPU time (utime + stime) in clock ticks, and its resident memory in KiB.
export const cpuTicks = (pid) => Number(fields(pid)[11]) + Number(fields(pid)[12]);
// The times the process's threads were switched out since they started, by thread id: each
// voluntary switch is a sleep, and each sleep ends in a wakeup.
export function contextSwitches(pid) {
  const counts = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`).map(Number)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const count = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
      counts.set(tid, count('voluntary_ctxt_switches') + count('nonvoluntary_ctxt_switches'));
    } catch {
      // a thread that ended while being read
    }
  }
  return counts;
}
export const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

// A configuration folder holding 10 profiles of the demo agent `agent` (ids tray-0 …), the
// environment that points the application at it, and the command line run in that environment.
export function tenTrayProfiles(binary, agent) {
  const config = mkdtempSync(path.join(tmpdir(), 'reduri-tray-'));
  mkdirSync(path.join(config, 'tarvel-runner'));
  const ids = Array.from({ length: 10 }, (_, i) => `tray-${i}`);
  writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify(ids.map((id) => profile(id))));
  const env = { ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: agent };
  const cli = (...args) => promisify(execFile)(binary, args, { env });
  return { config, ids, env, cli };
}

const allPids = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number);

// Saves and starts 10 runtimes of the demo agent (ids `${prefix}-0` …) and waits until all run.
export async function startTenAgents(session, prefix) {
  for (let i = 0; i < 10; i++) {
    const id = `${prefix}-${i}`;
    await session.invoke('save_runtime', { rt: { id, name: `${prefix} ${i}`, base_url: 'http://127.0.0.1:9', runtime_id: `rt-${i}`, engine: 'claude' } });
    await session.invoke('start_runtime', { id });
  }
  await waitFor('10 running agents', async () => {
    const { ok } = await session.invoke('runtime_status', {});
    return ok.filter((s) => s.state === 'running').length === 10;
  });
}

// Waits until the page's 10 cards show their agents running.
export function tenCardsShown(session) {
  return waitFor('10 cards', () => session.script("return document.querySelectorAll('.rt .dot.running').length === 10"));
}

// The running application's process (`app`, or the first found by its name) and every process
// below it, the agents left out.
export function appProcesses(app = findByName()) {
  const pids = allPids();
  const found = [app];
  for (let grew = true; grew; ) {
    grew = false;
    for (const pid of pids) {
      try {
        if (!found.includes(pid) && found.includes(parentOf(pid))) found.push(pid), (grew = true);
      } catch {}
    }
  }
  return found.filter((pid) => {
    try {
      return nameOf(pid) !== 'demo-agent';
    } catch {
      return false; // gone while being looked at
    }
  });
}
