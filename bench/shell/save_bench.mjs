// Saving the logs panel's lines: how long the window's thread is held when the page hands the
// save dialog a full log (500 lines of 64 KiB, 32 MiB) against a small one (500 lines of 10
// bytes), side by side in each round. While the call is under way the page keeps calling a cheap
// command (`store_load_warning`) back to back; the longest of those round trips is the longest the
// window's thread was busy elsewhere. The dialog is answered with Return as soon as it is on the
// screen; "answered" is the time from the call to its answer (the file written).
//
//   tests/support/with-desktop node bench/shell/save_bench.mjs <vornako-reduri> <x_window> [rounds]
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Session, waitFor } from '../../tests/shell/desktop.mjs';

const run = promisify(execFile);
const [binary, xWindow, rounds = '5'] = process.argv.slice(2);
const config = mkdtempSync(path.join(tmpdir(), 'save-bench-'));
const session = await Session.start({ binary, env: { ...process.env, XDG_CONFIG_HOME: config } });

async function save(title, lineBytes) {
  await session.script(`window.__result = undefined;
    const text = Array.from({ length: 500 }, () => "x".repeat(args[1])).join("\\n");
    let longest = 0;
    let done = false;
    const start = performance.now();
    const saving = window.__REDURI__.dialog.saveFile({ title: args[0], name: args[0] + ".log", text })
      .finally(() => { done = true; });
    (async () => {
      while (!done) {
        const t = performance.now();
        await window.__REDURI__.invoke("store_load_warning", {});
        longest = Math.max(longest, performance.now() - t);
      }
      const path = await saving;
      window.__result = { path, answered: performance.now() - start, longest };
    })();
    return null`, [title, lineBytes]);
  await waitFor(`the dialog "${title}"`, () => run(xWindow, ['key', title, 'Return']).then(() => true, () => false),
    { timeoutMs: 60000, everyMs: 20 });
  const result = await waitFor('the answer', () => session.script('return window.__result ?? null'), { timeoutMs: 60000 });
  rmSync(result.path);
  return result;
}

try {
  await save('warm-up', 10); // the first chooser of a process loads its icons and settings
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log('| round | 32 MiB: longest wait ms | answered ms | 5 KB: longest wait ms | answered ms |\n|---|---|---|---|---|');
  for (let round = 1; round <= Number(rounds); round++) {
    const big = await save(`big-${round}`, 64 << 10);
    const small = await save(`small-${round}`, 10);
    console.log(`| ${round} | ${big.longest.toFixed(0)} | ${big.answered.toFixed(0)} | ${small.longest.toFixed(0)} | ${small.answered.toFixed(0)} |`);
  }
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await session.end();
  rmSync(config, { recursive: true, force: true });
}
