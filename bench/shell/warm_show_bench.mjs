// Showing the hidden window again from the tray: from the tray's Show (the D-Bus call a tray host
// makes) to the second animation frame after the page became visible, for each given build in
// turn, round after round. The window is hidden with Ctrl+W and shown again at once, well within
// any keep-alive.
//
//   REDURI_SN_WATCHER=<build>/tests/shell/sn_watcher REDURI_X_WINDOW=<build>/tests/shell/x_window \
//     tests/support/with-desktop node bench/shell/warm_show_bench.mjs <rounds> <label>=<vornako-reduri> ...
//
// The application runs under WebDriver (to read the page's clock); the frame is dated by
// performance.timeOrigin + performance.now(), wall clock like the script's Date.now().
import { readFileSync } from 'node:fs';
import { Session, TrayMenu, sleep, startWatcher, waitFor, windowAction, windowState } from '../../tests/shell/desktop.mjs';

const [rounds, ...builds] = process.argv.slice(2);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function warmShow(session, tray) {
  await windowAction('ctrl-w');
  await waitFor('the window to hide', async () => (await windowState()) === 'IsUnMapped');
  await sleep(1000);
  await session.script(`window.__shown = new Promise((resolve) => {
      const frame = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())));
      document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') frame(); }, { once: true });
    });
    return null;`);
  const clicked = Date.now();
  await tray.click('Show Vornako Reduri');
  return (await session.script('return await window.__shown')) - clicked;
}

const watcher = await startWatcher();
try {
  console.log('| build | load avg | rounds | median ms | max ms |\n|---|---|---|---|---|');
  for (const build of builds) {
    const [label, binary] = build.split('=');
    const atStart = load();
    const session = await Session.start({ binary });
    try {
      await waitFor('the list', () => session.script("return document.querySelector('#list') !== null"));
      const tray = await TrayMenu.of(watcher);
      const times = [];
      for (let round = 0; round < Number(rounds); round++) times.push(await warmShow(session, tray));
      times.sort((a, b) => a - b);
      console.log(`| ${label} | ${atStart} | ${rounds} | ${times[Math.floor(times.length / 2)].toFixed(0)} | ${times.at(-1).toFixed(0)} |`);
    } finally {
      await session.end();
    }
    // The next build's tray item registers anew.
    watcher.seen.length = 0;
  }
} finally {
  await watcher.stop();
}
