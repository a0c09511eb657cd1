// window.__REDURI__: the page's one way into the application. Installed by the shell at document
// start in the app's own page only. Every call returns a Promise; a failure rejects with the plain
// text the application answered, which the page shows unchanged.
(() => {
  const handler = window.webkit.messageHandlers.reduri;
  const textOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  // An answer arrives as JSON text; a failure as an Error holding the application's message.
  const post = (message) =>
    handler.postMessage(message).then(JSON.parse, (error) => {
      throw textOf(error);
    });
  const text = (value) => (value === undefined || value === null ? '' : String(value));

  const bridge = Object.freeze({
    invoke: (command, args = {}) => post({ kind: 'invoke', command: text(command), args }),
    dialog: Object.freeze({
      openFolder: (options = {}) => post({ kind: 'openFolder', title: text(options.title) }),
    }),
    notify: (options = {}) => post({ kind: 'notify', title: text(options.title), body: text(options.body) }),
  });
  Object.defineProperty(window, '__REDURI__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
