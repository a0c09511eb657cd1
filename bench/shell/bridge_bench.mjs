// The bridge round trip: `list_runtimes` with 10 profiles against `echo` with empty arguments,
// each as sequential awaited calls from the page, through the same bridge.
//
//   tests/support/with-desktop node bench/shell/bridge_bench.mjs <bridge_bench_app> [calls] [rounds]
import { Session } from '../../tests/shell/desktop.mjs';

const [binary, calls = '1000', rounds = '5'] = process.argv.slice(2);
const session = await Session.start({ binary });
// One round: `calls` calls of each command, taken in turns in batches of 100 so that both meet the
// same background load; each command's figure is its median batch's time per call.
const round = () =>
  session.script(
    `const batch = async (command) => {
       const start = performance.now();
       for (let i = 0; i < 100; i++) await window.__REDURI__.invoke(command, {});
       return (performance.now() - start) / 100;
     };
     const list = [];
     const echo = [];
     for (let b = 0; b < args[0] / 100; b++) {
       list.push(await batch('list_runtimes'));
       echo.push(await batch('echo'));
     }
     const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
     return [median(list), median(echo)];`,
    [Number(calls)],
  );
try {
  for (let i = 0; i < 10; i++) {
    const rt = { id: `bench-${i}`, name: `Bench ${i}`, base_url: 'https://board.example', runtime_id: `rt-${i}`, engine: 'claude' };
    await session.invoke('save_runtime', { rt });
  }
  await round(); // warming up: the page's code compiled, the caches filled; not counted
  console.log('| round | list_runtimes ms/call | echo ms/call | ratio |\n|---|---|---|---|');
  for (let n = 1; n <= Number(rounds); n++) {
    const [list, echo] = await round();
    console.log(`| ${n} | ${list.toFixed(3)} | ${echo.toFixed(3)} | ${(list / echo).toFixed(2)} |`);
  }
} finally {
  await session.end();
}
