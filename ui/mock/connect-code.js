// Connect codes in JavaScript: `decode` of "tarvel:" + unpadded base64url of a JSON object. The
// core holds the authoritative copy; this one answers for the page's in-memory mock and is held to
// the same shared test vectors.
// Loads as a classic script (global `ReduriConnectCode`) and as a CommonJS module (Node's tests).
(function (root, factory) {
  const api = factory();
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.ReduriConnectCode = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  const PREFIX = "tarvel:";
  const NOT_A_CODE = "not a Tarvel connect code";
  const MALFORMED = "malformed connect code";
  const MISSING = "connect code is missing required fields";
  const WHITE_SPACE = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/g;
  const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

  class Malformed extends Error {}

  // Unpadded base64url to bytes; a final group of one value, or any byte outside the alphabet, is
  // malformed. Leftover bits of a short final group are dropped untested.
  function base64urlBytes(text) {
    const values = [];
    for (const ch of text) {
      const v = ALPHABET.indexOf(ch);
      if (ch.length !== 1 || v < 0) throw new Malformed();
      values.push(v);
    }
    if (values.length % 4 === 1) throw new Malformed();
    const bytes = [];
    for (let i = 0; i < values.length; i += 4) {
      const [a, b, c, d] = values.slice(i, i + 4);
      bytes.push(((a << 2) | (b >> 4)) & 0xff);
      if (c !== undefined) bytes.push(((b << 4) | (c >> 2)) & 0xff);
      if (d !== undefined) bytes.push(((c << 6) | d) & 0xff);
    }
    return Uint8Array.from(bytes);
  }

  // A strict JSON reader: RFC 8259 grammar, JSON white space only, no duplicate member names at any
  // depth, no unpaired surrogate escapes. JSON.parse allows the last two, so it cannot be used.
  function parseJson(text) {
    let i = 0;
    const fail = () => { throw new Malformed(); };
    const ws = () => { while (i < text.length && " \t\n\r".includes(text[i])) i++; };
    const expect = (word) => { if (text.startsWith(word, i)) i += word.length; else fail(); };

    function string() {
      expect('"');
      let out = "";
      for (;;) {
        if (i >= text.length) fail();
        const ch = text[i++];
        if (ch === '"') return out;
        if (ch < " ") fail();
        if (ch !== "\\") { out += ch; continue; }
        const esc = text[i++];
        const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" }[esc];
        if (simple !== undefined) { out += simple; continue; }
        if (esc !== "u") fail();
        const unit = () => {
          const hex = text.slice(i, i + 4);
          if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail();
          i += 4;
          return parseInt(hex, 16);
        };
        const u = unit();
        if (u >= 0xdc00 && u <= 0xdfff) fail();
        if (u >= 0xd800 && u <= 0xdbff) {
          expect("\\u");
          const low = unit();
          if (low < 0xdc00 || low > 0xdfff) fail();
          out += String.fromCharCode(u, low);
        } else {
          out += String.fromCharCode(u);
        }
      }
    }

    function number() {
      const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i));
      if (!m) fail();
      i += m[0].length;
      return Number(m[0]);
    }

    function value() {
      ws();
      const ch = text[i];
      if (ch === "{") {
        i++;
        const obj = new Map();
        ws();
        if (text[i] === "}") { i++; return obj; }
        for (;;) {
          ws();
          const key = string();
          if (obj.has(key)) fail();
          ws();
          expect(":");
          obj.set(key, value());
          ws();
          if (text[i] === ",") { i++; continue; }
          expect("}");
          return obj;
        }
      }
      if (ch === "[") {
        i++;
        const arr = [];
        ws();
        if (text[i] === "]") { i++; return arr; }
        for (;;) {
          arr.push(value());
          ws();
          if (text[i] === ",") { i++; continue; }
          expect("]");
          return arr;
        }
      }
      if (ch === '"') return string();
      if (text.startsWith("true", i)) { i += 4; return true; }
      if (text.startsWith("false", i)) { i += 5; return false; }
      if (text.startsWith("null", i)) { i += 4; return null; }
      return number();
    }

    const result = value();
    ws();
    if (i !== text.length) fail();
    return result;
  }

  function payloadFrom(bytes) {
    let text;
    try {
      text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      throw new Malformed();
    }
    const obj = parseJson(text);
    if (!(obj instanceof Map)) throw new Malformed();
    const member = (name, optional) => {
      if (!obj.has(name)) {
        if (optional) return "";
        throw new Malformed();
      }
      const v = obj.get(name);
      if (typeof v !== "string") throw new Malformed();
      return v;
    };
    return {
      base_url: member("base_url"),
      runtime_id: member("runtime_id"),
      credential: member("credential"),
      engine: member("engine", true),
    };
  }

  // decode(text) → { payload } or { error }, where payload is the JSON object the core returns
  // (member `engine` left out when empty) and error one of the three messages.
  function decode(input) {
    const text = String(input).replace(WHITE_SPACE, "");
    if (!text.startsWith(PREFIX)) return { error: NOT_A_CODE };
    let p;
    try {
      p = payloadFrom(base64urlBytes(text.slice(PREFIX.length)));
    } catch (e) {
      if (e instanceof Malformed) return { error: MALFORMED };
      throw e;
    }
    if (p.base_url === "" || p.runtime_id === "" || p.credential === "") return { error: MISSING };
    const payload = { base_url: p.base_url, runtime_id: p.runtime_id, credential: p.credential };
    if (p.engine !== "") payload.engine = p.engine;
    return { payload };
  }

  return { decode, MESSAGES: { NOT_A_CODE, MALFORMED, MISSING } };
});
