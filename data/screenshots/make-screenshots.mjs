// The software centres' pictures of the application, taken from the real window: three runtimes
// with their demo agents at work, then the logs panel of one of them. The PNGs are committed; run
// this after a change the pictures should show.
//
//   tests/support/with-desktop node data/screenshots/make-screenshots.mjs <vornako-reduri> <demo-agent>
import { writeFileSync } from 'node:fs';
import { Session, sleep, waitFor } from '../../tests/shell/desktop.mjs';

const [binary, agent] = process.argv.slice(2);
const runtimes = [
  { id: 'claude-laptop', name: 'Claude on the laptop', engine: 'claude' },
  { id: 'codex-review', name: 'Codex reviews', engine: 'codex' },
  { id: 'grok-docs', name: 'Grok for docs', engine: 'grok' },
];

async function shoot(session, file) {
  // Endless animations stand at their start, entrances at their end.
  await session.script(`for (const a of document.getAnimations()) {
      const timing = a.effect.getComputedTiming();
      a.pause();
      a.currentTime = timing.iterations === Infinity ? 0 : timing.endTime;
    }
    return true;`);
  await sleep(500);
  writeFileSync(new URL(file, import.meta.url), Buffer.from(await session.request('GET', '/screenshot'), 'base64'));
}

const session = await Session.start({ binary, env: { ...process.env, TARVEL_AGENT_BIN: agent, DEMO_PACE_MS: '400' } });
try {
  for (const [i, rt] of runtimes.entries()) {
    await session.invoke('save_runtime', { rt: { ...rt, base_url: 'https://board.example', runtime_id: `rt-${i}` } });
    await session.invoke('start_runtime', { id: rt.id });
  }
  await waitFor('three running cards', () => session.script("return document.querySelectorAll('.rt .dot.running').length === 3"));
  await sleep(3000);
  await shoot(session, 'runtimes.png');
  await session.script('await window.Reduri.openLogs("claude-laptop"); return true;');
  await sleep(2000);
  await shoot(session, 'logs.png');
} finally {
  await session.end();
}
