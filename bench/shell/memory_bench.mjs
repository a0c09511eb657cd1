// Resident memory of the application idle with 10 running demo agents: the application's process
// and its WebKit helper processes (web, network), the agents themselves not counted.
//
//   tests/support/with-desktop node bench/shell/memory_bench.mjs <vornako-reduri> <demo-agent>
import { readFileSync, readdirSync } from 'node:fs';
import { Session, sleep, waitFor } from '../../tests/shell/desktop.mjs';

const [binary, agent] = process.argv.slice(2);

const stat = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8');
const parentOf = (pid) => Number(stat(pid).split(') ')[1].split(' ')[1]);
const nameOf = (pid) => /\((.*)\)/.exec(stat(pid))[1];
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

function descendants(root) {
  const pids = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number);
  const found = [root];
  for (let grew = true; grew; ) {
    grew = false;
    for (const pid of pids) {
      try {
        if (!found.includes(pid) && found.includes(parentOf(pid))) found.push(pid), (grew = true);
      } catch {}
    }
  }
  return found;
}

const session = await Session.start({ binary, env: { ...process.env, TARVEL_AGENT_BIN: agent } });
try {
  for (let i = 0; i < 10; i++) {
    const id = `mem-${i}`;
    await session.invoke('save_runtime', { rt: { id, name: `Mem ${i}`, base_url: 'http://127.0.0.1:9', runtime_id: `rt-${i}`, engine: 'claude' } });
    await session.invoke('start_runtime', { id });
  }
  await waitFor('10 running agents', async () => {
    const { ok } = await session.invoke('runtime_status', {});
    return ok.filter((s) => s.state === 'running').length === 10;
  });
  await sleep(15000);
  const app = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number)
    .find((pid) => { try { return nameOf(pid) === 'vornako-reduri'; } catch { return false; } });
  const parts = descendants(app).filter((pid) => nameOf(pid) !== 'demo-agent');
  let total = 0;
  for (const pid of parts) {
    total += rssKiB(pid);
    console.log(`${nameOf(pid)}\t${(rssKiB(pid) / 1024).toFixed(1)} MiB`);
  }
  console.log(`total\t${(total / 1024).toFixed(1)} MiB`);
} finally {
  await session.end();
}
