// A tiny static server for ui/ on loopback, with the content-security policy the desktop shell
// sends, so that a violation shows in the page tests. Run directly to preview: node server.js [port]
"use strict";
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");

const UI_DIR = path.resolve(__dirname, "../../ui");
const CSP = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'";
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function startServer(port = 0) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const rel = decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname);
    const file = path.join(UI_DIR, path.normalize(rel));
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { "Content-Security-Policy": CSP }).end("not found");
        return;
      }
      res.writeHead(200, {
        "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
        "Content-Security-Policy": CSP,
        "Cache-Control": "no-store",
      });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(port, "127.0.0.1", () => {
      resolve({ url: "http://127.0.0.1:" + server.address().port + "/", close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { startServer, CSP };

if (require.main === module) {
  startServer(Number(process.argv[2] || 0)).then(({ url }) => console.log(url));
}
