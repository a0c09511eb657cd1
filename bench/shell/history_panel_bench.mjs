// Opening the History panel on a kept history of many lines: from the click on "History" to the
// second animation frame after every runtime's chart is in the panel, timed by the page's clock.
//
//   tests/support/with-desktop node bench/shell/history_panel_bench.mjs LINES ROUNDS [--after=MS] label=APP,HISTORY_BENCH ...
//
// The click comes as soon as the runtimes' cards are in the list, or MS milliseconds after that
// (the page settled: its first questions answered, its entrance over).
// For each build, `HISTORY_BENCH fill` writes LINES lines for the runtimes rt0 … rt3 into a history
// of its own (the build's own file layout), the size limit is raised above it so that retention
// does not run meanwhile, and the application is started ROUNDS times on it under WebDriver with
// those four runtimes configured. The builds take turns in each round.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { Session, profile } from '../../tests/shell/desktop.mjs';

const [lines, rounds, ...rest] = process.argv.slice(2);
const after = Number((rest.find((arg) => arg.startsWith('--after=')) || '--after=0').slice('--after='.length));
const buildArgs = rest.filter((arg) => !arg.startsWith('--after='));
const builds = buildArgs.map((arg) => {
  const [label, binaries] = arg.split('=');
  const [app, filler] = binaries.split(',');
  return { label, app: path.resolve(app), filler: path.resolve(filler) };
});
const dir = mkdtempSync(path.join(tmpdir(), 'history-panel-'));
const load = () => loadavg().map((figure) => figure.toFixed(2)).join(' ');

function prepare(build) {
  const home = path.join(dir, build.label);
  const config = path.join(home, 'config', 'tarvel-runner');
  const state = path.join(home, 'state', 'tarvel-runner');
  mkdirSync(config, { recursive: true });
  mkdirSync(state, { recursive: true });
  writeFileSync(path.join(config, 'runtimes.json'), JSON.stringify([0, 1, 2, 3].map((i) => profile(`rt${i}`))));
  writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ history: { max_size_mib: 4096 } }));
  execFileSync(build.filler, ['fill', path.join(state, 'history.sqlite3'), lines], { stdio: 'inherit' });
  return { ...process.env, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_STATE_HOME: path.join(home, 'state') };
}

async function open(build) {
  const session = await Session.start({ binary: build.app, env: build.env });
  try {
    return await session.script(
      `while (document.querySelectorAll('#list article.rt').length < 4) {
         await new Promise((resolve) => requestAnimationFrame(resolve));
       }
       await new Promise((resolve) => setTimeout(resolve, ${after}));
       const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
       const start = performance.now();
       document.getElementById('historyBtn').click();
       while (document.querySelectorAll('#historyCharts figure.history-chart').length < 4) await frame();
       await frame();
       await frame();
       return performance.now() - start;`,
    );
  } finally {
    await session.end();
  }
}

try {
  for (const build of builds) build.env = prepare(build);
  console.log(`| round | load avg | ${builds.map((b) => `${b.label} ms`).join(' | ')} |`);
  console.log(`|---|---|${builds.map(() => '---|').join('')}`);
  for (let round = 1; round <= Number(rounds); round++) {
    const figures = [];
    for (const build of builds) figures.push((await open(build)).toFixed(0));
    console.log(`| ${round} | ${load()} | ${figures.join(' | ')} |`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
