// The way to the core: window.__REDURI__ in the application's window. In an ordinary browser there
// is no bridge, and the page loads its in-memory mock from mock/ (never part of the application).
"use strict";

(function (P) {
  const MOCK_SCRIPTS = ["mock/runtime.js", "mock/connect-code.js", "mock/mock.js"];

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = src;
      script.async = false;
      script.onload = resolve;
      script.onerror = () => reject(new Error("could not load " + src));
      document.head.appendChild(script);
    });
  }

  // Settles with the bridge the page talks to; P.bridge holds it from then on.
  P.connect = async function () {
    if (window.__REDURI__) {
      P.bridge = window.__REDURI__;
    } else {
      await Promise.all(MOCK_SCRIPTS.map(loadScript));
      P.bridge = P.mock;
    }
    return P.bridge;
  };

  P.invoke = async function (command, args) {
    try {
      return await P.bridge.invoke(command, args || {});
    } catch (e) {
      throw P.errorText(e);
    }
  };
})(window.Reduri);
