// window.__REDURI__: the page's one way into the application. Installed by the shell at document
// start in the app's own page only. Every call returns a Promise that settles; a failure rejects
// with the plain text the application answered, which the page shows unchanged.
(() => {
  const handler = window.webkit.messageHandlers.reduri;
  const textOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  // An answer arrives as JSON text, or a list of records as "~" and the JSON of their member names
  // followed by each record's values (the application's answer_text.h says why); a failure as an
  // Error holding the application's message. No record that crosses so has a member named
  // "__proto__", whose assignment would set the record's prototype.
  const records = ([names, ...rows]) =>
    rows.map((values) => {
      const record = {};
      names.forEach((name, i) => {
        record[name] = values[i];
      });
      return record;
    });
  const answerOf = (text) => (text.startsWith('~') ? records(JSON.parse(text.slice(1))) : JSON.parse(text));
  const post = (message) =>
    handler.postMessage(message).then(answerOf, (error) => {
      throw textOf(error);
    });
  const text = (value) => (value === undefined || value === null ? '' : String(value));

  // Arguments cross as JSON: only null, booleans, finite numbers, strings, arrays and plain
  // objects, nested at most MAX_DEPTH levels. Anything else (a function, a Symbol, a DOM node, a
  // cycle, a BigInt) would be lost or hang inside WebKit, and very deep nesting can crash the page's
  // process, so it is refused here. Members holding undefined are left out, as JSON.stringify does.
  const MAX_DEPTH = 64;
  const isPlain = (value) => {
    const proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  };
  const problem = (value, depth, path) => {
    if (value === null || typeof value === 'string' || typeof value === 'boolean') return null;
    if (typeof value === 'number') return Number.isFinite(value) ? null : 'not JSON';
    if (typeof value !== 'object' || !(Array.isArray(value) || isPlain(value))) return 'not JSON';
    if (depth >= MAX_DEPTH) return `nested deeper than ${MAX_DEPTH} levels`;
    if (path.has(value)) return 'not JSON';
    path.add(value);
    const members = Array.isArray(value) ? value : Object.values(value).filter((member) => member !== undefined);
    for (const member of members) {
      const found = problem(member, depth + 1, path);
      if (found) return found;
    }
    path.delete(value);
    return null;
  };

  const invoke = (command, args = {}) => {
    const name = text(command);
    const found = problem(args, 0, new Set());
    if (found) return Promise.reject(`invalid args for command \`${name}\`: ${found}`);
    return post({ kind: 'invoke', command: name, args });
  };

  // Whatever a call is handed (a throwing getter, a name that cannot become text), it settles.
  const settled = (call) => (...args) => {
    try {
      return call(...args);
    } catch (error) {
      return Promise.reject(textOf(error));
    }
  };

  const bridge = Object.freeze({
    invoke: settled(invoke),
    dialog: Object.freeze({
      openFolder: settled((options = {}) => post({ kind: 'openFolder', title: text(options.title) })),
      saveFile: settled((options = {}) =>
        post({ kind: 'saveFile', title: text(options.title), name: text(options.name), text: text(options.text) })),
    }),
    notify: settled((options = {}) => post({ kind: 'notify', title: text(options.title), body: text(options.body) })),
  });
  Object.defineProperty(window, '__REDURI__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
