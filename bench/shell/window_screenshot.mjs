// The window as a person sees it, for comparing two builds: 10 running demo agents, every endless
// animation held at its start, the list scrolled by <scroll> pixels, the web view's picture saved.
//
//   tests/support/with-desktop node bench/shell/window_screenshot.mjs <vornako-reduri> <demo-agent> <out.png> [scroll]
import { writeFileSync } from 'node:fs';
import { Session, sleep } from '../../tests/shell/desktop.mjs';
import { startTenAgents, tenCardsShown } from './running_agents.mjs';

const [binary, agent, out, scroll = '0'] = process.argv.slice(2);
const session = await Session.start({ binary, env: { ...process.env, TARVEL_AGENT_BIN: agent } });
try {
  await startTenAgents(session, 'shot');
  await tenCardsShown(session);
  await sleep(2000);
  // Builds with the page's motion clock stop it; the endless animations stand at their start and
  // the entrances at their end in either build.
  await session.script(`if (window.Reduri && Reduri.timers) Reduri.timers.stop("motion");
    for (const a of document.getAnimations()) {
      const timing = a.effect.getComputedTiming();
      a.pause();
      a.currentTime = timing.iterations === Infinity ? 0 : timing.endTime;
    }
    window.scrollTo(0, Number(args[0]));
    return true;`, [scroll]);
  await sleep(1000);
  writeFileSync(out, Buffer.from(await session.request('GET', '/screenshot'), 'base64'));
} finally {
  await session.end();
}
