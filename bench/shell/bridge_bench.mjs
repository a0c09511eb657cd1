// The bridge round trip: `list_runtimes` with 10 profiles against `echo` with empty arguments,
// each as sequential awaited calls from the page, through the same bridge.
//
//   tests/support/with-desktop node bench/shell/bridge_bench.mjs <bridge_bench_app> [calls] [rounds]
import { Session } from '../../tests/shell/desktop.mjs';

const [binary, calls = '1000', rounds = '5'] = process.argv.slice(2);
const session = await Session.start({ binary });
const timed = (command) =>
  session.script(
    `const start = performance.now();
     for (let i = 0; i < args[1]; i++) await window.__REDURI__.invoke(args[0], {});
     return (performance.now() - start) / args[1];`,
    [command, Number(calls)],
  );
try {
  for (let i = 0; i < 10; i++) {
    const rt = { id: `bench-${i}`, name: `Bench ${i}`, base_url: 'https://board.example', runtime_id: `rt-${i}`, engine: 'claude' };
    await session.invoke('save_runtime', { rt });
  }
  // Both paths warmed up first (the page's code compiled, the caches filled), uncounted.
  await timed('list_runtimes');
  await timed('echo');
  console.log('| round | list_runtimes ms/call | echo ms/call | ratio |\n|---|---|---|---|');
  for (let round = 1; round <= Number(rounds); round++) {
    const list = await timed('list_runtimes');
    const echo = await timed('echo');
    console.log(`| ${round} | ${list.toFixed(3)} | ${echo.toFixed(3)} | ${(list / echo).toFixed(2)} |`);
  }
} finally {
  await session.end();
}
