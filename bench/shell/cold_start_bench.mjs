// Cold start: from exec to the first contentful paint, for the application with 10 profiles and
// for a bare WebKitGTK window showing a static list of 10 cards, alternately: each round starts
// each given build of the application in turn, then the bare window, so that builds compared
// share one run and one load.
//
//   tests/support/with-desktop node bench/shell/cold_start_bench.mjs <bare_webview> <rounds> <label>=<vornako-reduri> ...
//
// Both are started by WebKitWebDriver through a small wrapper that writes the wall-clock time just
// before it execs the program. The paint is dated by the page's paint timing, whose zero is
// performance.timeOrigin (wall clock, like the wrapper's).
import { mkdtempSync, readFileSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Session } from '../../tests/shell/desktop.mjs';

const [bare, rounds, ...builds] = process.argv.slice(2);
const apps = builds.map((build) => build.split('='));
const barePage = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), 'bare_page.html')).href;
const dir = mkdtempSync(path.join(tmpdir(), 'cold-start-'));
const stamp = path.join(dir, 'exec-ms');

// A program behind a wrapper that notes the exec time in milliseconds since the epoch.
function wrapped(binary) {
  const wrapper = path.join(dir, path.basename(binary));
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${path.resolve(binary)}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

// Milliseconds from exec to the first contentful paint.
async function coldStart(binary, args) {
  const session = await Session.start({ binary: wrapped(binary), args });
  try {
    // The list of 10 is waited for, so the page is the application's full page, but the figure is
    // its first contentful paint: the cards' own first frame cannot be dated after the fact (their
    // entrance animations are over before WebDriver can run a script).
    const rendered = await session.script(
      `const paint = await new Promise((resolve) => {
         new PerformanceObserver((entries, observer) => {
           const [first] = entries.getEntriesByName('first-contentful-paint');
           if (first) {
             observer.disconnect();
             resolve(first.startTime);
           }
         }).observe({ type: 'paint', buffered: true });
       });
       while (document.querySelectorAll('#list article.rt').length < 10) {
         await new Promise((resolve) => requestAnimationFrame(resolve));
       }
       return performance.timeOrigin + paint;`,
    );
    return rendered - Number(readFileSync(stamp, 'utf8')) / 1e6;
  } finally {
    await session.end();
  }
}

try {
  // The builds share the profile file (the same HOME): the first one saves the profiles.
  const setup = await Session.start({ binary: apps[0][1] });
  try {
    for (let i = 0; i < 10; i++) {
      const rt = { id: `bench-${i}`, name: `Bench ${i}`, base_url: 'https://board.example', runtime_id: `rt-${i}`, engine: 'claude' };
      await setup.invoke('save_runtime', { rt });
    }
  } finally {
    await setup.end();
  }
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log('| round | load avg | build | application ms | bare window ms | ratio |\n|---|---|---|---|---|---|');
  for (let round = 1; round <= Number(rounds); round++) {
    const atStart = load();
    const ours = [];
    for (const [label, binary] of apps) ours.push([label, await coldStart(binary, ['--automation'])]);
    const floor = await coldStart(bare, ['--automation', barePage]);
    for (const [label, ms] of ours) {
      console.log(`| ${round} | ${atStart} | ${label} | ${ms.toFixed(0)} | ${floor.toFixed(0)} | ${(ms / floor).toFixed(2)} |`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
