// The manual page and `vornako-reduri --help` tell of the same commands and options: every one of
// either is in the other. Read from the real program's help and the page's own source.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);
const APP = process.env.REDURI_APP;
const PAGE = process.env.REDURI_MANUAL_PAGE;

// Options as they are written: a dash or two and a word, not inside a hyphenated word.
const optionsIn = (text) => new Set(text.match(/(?<![\w-])--?[a-z][a-z-]*/g));

async function help() {
  const { stdout } = await run(APP, ['--help']);
  const commandsPart = stdout.split(/^Commands.*$/m)[1].split(/^$/m)[0];
  const commands = [...commandsPart.matchAll(/^ {2}([a-z]+)\b/gm)].map((m) => m[1]);
  let text = stdout;
  for (const command of commands) text += (await run(APP, [command, '--help'])).stdout;
  return { commands: new Set(commands), options: optionsIn(text) };
}

function manualPage() {
  const source = readFileSync(PAGE, 'utf8')
    .split('\n')
    .filter((line) => !line.startsWith('.\\"'))
    .join('\n')
    .replace(/\\-/g, '-')
    .replace(/\\f[BIRP]/g, '');
  const commandsPart = source.split(/^\.SH COMMANDS$/m)[1].split(/^\.SH /m)[0];
  const commands = [...commandsPart.matchAll(/^\.TP\n\.[BI]+R? ([a-z]+)/gm)].map((m) => m[1]);
  return { commands: new Set(commands), options: optionsIn(source.replace(/^\.[A-Z]+ ?/gm, ' ')) };
}

const sorted = (set) => [...set].sort();

test('every command and option of --help is in the manual page, and nothing else', async () => {
  const fromHelp = await help();
  const fromPage = manualPage();
  assert.ok(fromHelp.commands.size > 0 && fromHelp.options.has('--help'), 'the help was read');
  assert.deepEqual(sorted(fromPage.commands), sorted(fromHelp.commands));
  assert.deepEqual(sorted(fromPage.options), sorted(fromHelp.options));
});
