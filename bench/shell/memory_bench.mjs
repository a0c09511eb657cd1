// Resident memory of the application idle with 10 running demo agents: the application's process
// and its WebKit helper processes (web, network), the agents themselves not counted.
//
//   tests/support/with-desktop node bench/shell/memory_bench.mjs <vornako-reduri> <demo-agent>
import { readFileSync } from 'node:fs';
import { Session, sleep } from '../../tests/shell/desktop.mjs';
import { appProcesses, nameOf, startTenAgents } from './running_agents.mjs';

const [binary, agent] = process.argv.slice(2);
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

const session = await Session.start({ binary, env: { ...process.env, TARVEL_AGENT_BIN: agent } });
try {
  await startTenAgents(session, 'mem');
  await sleep(15000);
  const parts = appProcesses();
  let total = 0;
  for (const pid of parts) {
    total += rssKiB(pid);
    console.log(`${nameOf(pid)}\t${(rssKiB(pid) / 1024).toFixed(1)} MiB`);
  }
  console.log(`total\t${(total / 1024).toFixed(1)} MiB`);
} finally {
  await session.end();
}
