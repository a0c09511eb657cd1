// Resident memory of the application idle with 10 running demo agents: the application's process
// and its WebKit helper processes (web, network), the agents themselves not counted. The
// application is launched as a user launches it, its window shown, and the agents are started
// from its command line: under WebDriver (idle_bench) an automation session holds memory in the
// application and the web process that a user's window never has.
//
//   tests/support/with-desktop node bench/shell/memory_bench.mjs <vornako-reduri> <demo-agent>
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { Child, profile, sleep, waitFor, windowState } from '../../tests/shell/desktop.mjs';
import { appProcesses, nameOf } from './running_agents.mjs';

const [binary, agent] = process.argv.slice(2);
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

const config = mkdtempSync(path.join(tmpdir(), 'reduri-memory-'));
mkdirSync(path.join(config, 'tarvel-runner'));
const ids = Array.from({ length: 10 }, (_, i) => `mem-${i}`);
writeFileSync(path.join(config, 'tarvel-runner', 'runtimes.json'), JSON.stringify(ids.map((id) => profile(id))));
const env = { ...process.env, XDG_CONFIG_HOME: config, TARVEL_AGENT_BIN: agent };
const cli = (...args) => promisify(execFile)(binary, args, { env });

const app = new Child(binary, [], { env });
try {
  await waitFor('the window', async () => (await windowState()) === 'IsViewable');
  await cli('start', ...ids);
  await waitFor('10 running agents', async () =>
    JSON.parse((await cli('list', '--json')).stdout).filter((r) => r.status?.state === 'running').length === 10);
  await sleep(15000);
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  let total = 0;
  let three = 0; // the application, the web and the network process
  for (const pid of appProcesses()) {
    total += rssKiB(pid);
    if (!nameOf(pid).startsWith('bwrap') && nameOf(pid) !== 'xdg-dbus-proxy') three += rssKiB(pid);
    console.log(`${nameOf(pid)}\t${mib(rssKiB(pid))}`);
  }
  console.log(`application, web and network\t${mib(three)}`);
  console.log(`total\t${mib(total)}`);
} finally {
  await app.stop();
  rmSync(config, { recursive: true, force: true });
}
