// Helpers for driving the real application on the test's own desktop (tests/support/with-desktop):
// a small WebDriver client for WebKitWebDriver, the window's X11 map state, the session bus, and
// child processes that are always ended and reaped.
import { spawn, execFile } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { once } from 'node:events';
import net from 'node:net';
import readline from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const APP = process.env.REDURI_APP;
export const DEMO_AGENT = process.env.REDURI_DEMO_AGENT;
export const SN_WATCHER = process.env.REDURI_SN_WATCHER;
const X_WINDOW = process.env.REDURI_X_WINDOW;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, { timeoutMs = 15000, everyMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// Present and not a zombie: a process that is still doing something.
export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// A profile the demo agent can run, as the page saves it; `fields` replace or add members.
export const profile = (id, fields = {}) => ({
  id, name: `Demo ${id}`, base_url: 'http://127.0.0.1:9', runtime_id: `rt-${id}`, engine: 'claude', ...fields,
});

// A child process that the test owns: ended with SIGTERM (then SIGKILL) and reaped by stop().
export class Child {
  constructor(command, args, options = {}) {
    this.process = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], ...options });
    this.exited = once(this.process, 'exit').then(([code, signal]) => ({ code, signal }));
    this.lines = readline.createInterface({ input: this.process.stdout });
    this.seen = [];
    this.lines.on('line', (line) => this.seen.push(line));
  }
  // The first line of its output, seen so far or to come, that matches.
  line(matching) {
    const seen = this.seen.find(matching);
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((resolve) => {
      const onLine = (line) => {
        if (!matching(line)) return;
        this.lines.off('line', onLine);
        resolve(line);
      };
      this.lines.on('line', onLine);
    });
  }
  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGTERM');
      const timer = setTimeout(() => this.process.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    return this.exited;
  }
}

export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One WebDriver session on the application started with --automation by WebKitWebDriver.
export class Session {
  static async start({ binary = APP, args = ['--automation'], env = process.env } = {}) {
    const port = await freePort();
    const driver = new Child('WebKitWebDriver', [`--port=${port}`], { env });
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', () => fetch(`${base}/status`).then((r) => r.ok, () => false));
    const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } };
    const created = await call(base, 'POST', '/session', { capabilities });
    return new Session(driver, `${base}/session/${created.sessionId}`);
  }
  constructor(driver, url) {
    this.driver = driver;
    this.url = url;
  }
  request(method, path, body) {
    return call(this.url, method, path, body);
  }
  // Runs `body` as an async function in the page; its return value comes back.
  script(body, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`;
    return this.request('POST', '/execute/async', { script: wrapped, args });
  }
  // The page's call, settled: {ok: value} or {error: what the Promise rejected with, and its type}.
  invoke(command, args) {
    return this.script(
      `return window.__REDURI__.invoke(args[0], args[1]).then((ok) => ({ ok }), (e) => ({ error: e, type: typeof e }));`,
      [command, args],
    );
  }
  async end() {
    await this.request('DELETE', '').catch(() => {});
    await this.driver.stop();
  }
}

async function call(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = await response.json();
  if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${value.error}: ${value.message}`);
  return value;
}

// The map state of the application's window `main` ("IsViewable", "IsUnMapped"), or null when
// there is no such window (or it went away while being looked at). Found by its title and WM_CLASS.
export async function windowState() {
  try {
    const { stdout } = await run('xwininfo', ['-root', '-tree']);
    const line = stdout.split('\n').find((l) => l.includes('"Vornako Reduri": ("vornako-reduri"'));
    if (!line) return null;
    const info = await run('xwininfo', ['-id', line.trim().split(' ')[0]]);
    return /Map State: (\w+)/.exec(info.stdout)[1];
  } catch {
    return null;
  }
}

// "front" when window `main` is on top and holds the input focus, else "behind".
export async function windowFront() {
  const { stdout } = await run(X_WINDOW, ['front']);
  return stdout.trim();
}

// Another window over the whole screen, holding the focus until it is stopped.
export async function coverWindow() {
  const cover = new Child(X_WINDOW, ['cover']);
  await cover.line((line) => line === 'ready');
  return cover;
}

// The pids of the WebKit web processes that descend from `pid`.
export function webProcesses(pid) {
  const parentOf = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parentOf.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // gone while being read
    }
  }
  const descends = (child) => {
    for (let p = parentOf.get(child); p; p = parentOf.get(p)) if (p === pid) return true;
    return false;
  };
  return [...names].filter(([p, name]) => name.startsWith('WebKitWebProces') && descends(p)).map(([p]) => p);
}

// Closes the window as its close button does ("close"), presses Ctrl+W in it ("ctrl-w"), or clicks
// inside it ("click", x, y).
export async function windowAction(action, ...args) {
  await run(X_WINDOW, [action, ...args.map(String)]);
}

export async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args]);
  return stdout.trim();
}

// Notify calls on the session bus as dbus-monitor prints them.
export class NotificationMonitor extends Child {
  constructor() {
    super('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"]);
  }
  shown(fragment) {
    return waitFor(`a notification with "${fragment}"`, () => this.seen.some((line) => line.includes(fragment)));
  }
}

// The text form of a GVariant as gdbus prints it, read into plain values: tuples and arrays become
// arrays, dictionaries objects, variants their value; type annotations (uint32, @av, …) are skipped.
export function parseGVariant(text) {
  const tokens = text.match(/'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|[()[\]{}<>,:]|[^\s()[\]{}<>,:'"]+/g);
  let at = 0;
  const unquote = (t) => t.slice(1, -1).replace(/\\(.)/g, '$1');
  const sequence = (close) => {
    const items = [];
    while (tokens[at] !== close) {
      items.push(value());
      if (tokens[at] === ',') at++;
    }
    at++;
    return items;
  };
  const value = () => {
    const token = tokens[at++];
    if (token === '(') return sequence(')');
    if (token === '[') return sequence(']');
    if (token === '<') {
      const inner = value();
      at++;
      return inner;
    }
    if (token === '{') {
      const object = {};
      while (tokens[at] !== '}') {
        const key = value();
        at++;
        object[key] = value();
        if (tokens[at] === ',') at++;
      }
      at++;
      return object;
    }
    if (token[0] === "'" || token[0] === '"') return unquote(token);
    if (token === 'true' || token === 'false') return token === 'true';
    if (/^-?\d+(\.\d+)?$/.test(token)) return Number(token);
    return value(); // a type annotation before the value
  };
  return value();
}

// One entry of a dbusmenu layout: its id, label, whether it can be chosen, and its entries.
const menuEntry = ([id, props, children]) => ({
  id,
  label: props.label,
  type: props.type ?? 'standard',
  enabled: props.enabled ?? true,
  visible: props.visible ?? true,
  children: children.map(menuEntry),
});

// The tray as the desktop's tray host sees it, over StatusNotifierItem and dbusmenu.
export class TrayMenu {
  static async of(watcher) {
    const [sender, item] = (await watcher.line((line) => line.startsWith(':'))).split(' ');
    const get = (name) => gdbus('--dest', sender, '--object-path', item, '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
    const menu = parseGVariant(await get('Menu'))[0];
    return new TrayMenu(sender, item, menu, await get('Title'));
  }
  constructor(sender, item, menu, title) {
    Object.assign(this, { sender, item, menu, title });
  }
  // A property of the StatusNotifierItem (Status, IconName, AttentionIconName, IconThemePath…).
  async property(name) {
    return parseGVariant(await gdbus('--dest', this.sender, '--object-path', this.item, '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name))[0];
  }
  // { revision, entries }: the whole menu; the revision changes only when entries come or go.
  async layout() {
    const [revision, root] = parseGVariant(await gdbus('--dest', this.sender, '--object-path', this.menu,
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'));
    return { revision, entries: menuEntry(root).children };
  }
  // The visible entries that have a label, in their order.
  async items() {
    return (await this.layout()).entries.filter((e) => e.visible && e.label !== undefined);
  }
  // Chooses the top entry with this label, or the entry `label` inside the top entry `parent`.
  async click(label, parent) {
    let entries = await this.items();
    if (parent !== undefined) entries = entries.find((e) => e.label === parent).children;
    const item = entries.find((e) => e.label === label);
    await gdbus('--dest', this.sender, '--object-path', this.menu, '--method', 'com.canonical.dbusmenu.Event',
      String(item.id), 'clicked', '<0>', '0');
  }
}

export function startWatcher() {
  const watcher = new Child(SN_WATCHER, []);
  return watcher.line((line) => line === 'ready').then(() => watcher);
}
