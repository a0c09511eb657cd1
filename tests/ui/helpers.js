// Small helpers for the page tests: driving the mock and waiting for the page to settle.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");

// Presses Refresh and waits until the refresh's answers (statuses, then error tails) are rendered.
async function refreshNow(page) {
  await page.evaluate(async () => {
    const calls = window.__REDURI_MOCK__.calls;
    const before = calls.filter((c) => c.command === "runtime_status").length;
    document.getElementById("refresh").click();
    while (calls.filter((c) => c.command === "runtime_status").length === before) {
      await new Promise((r) => setTimeout(r, 5));
    }
    await new Promise((r) => setTimeout(r, 40));
  });
}

function mock(page, fn, ...args) {
  return page.evaluate(([body, a]) => new Function("m", "args", body)(window.__REDURI_MOCK__, a), [fn, args]);
}

const calls = (page, command) =>
  page.evaluate((c) => window.__REDURI_MOCK__.calls.filter((x) => !c || x.command === c), command);

async function addRuntime(page, fields) {
  const rt = {
    id: "rt_a", name: "Alpha", base_url: "https://board.example.com", runtime_id: "abc123def", engine: "claude", ...fields,
  };
  await page.evaluate((r) => window.__REDURI_MOCK__.addProfile(r), rt);
  return rt;
}

const text = (page, selector) => page.locator(selector).innerText();
const card = (page, id) => page.locator('.rt[data-id="' + id + '"]');
const button = (page, id, action) => page.locator('.rt[data-id="' + id + '"] button[data-action="' + action + '"]').first();

async function waitFor(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: 5000, polling: 20 });
}

function noProblems(problems) {
  assert.deepEqual(problems, [], "no page errors, console errors or CSP violations");
}

// The lowest WCAG contrast ratio between the text colour of the first element matching `selector`
// (or of its placeholder) and any pixel of the background it is drawn on. The brightest of the
// backdrop's colour orbs is first moved behind the element, so the measure is taken on the lightest
// area the text can sit on; the text is then made transparent and the element's box photographed,
// a few pixels in from its edges, and in from the sides by the corner radius, so that borders and
// rounded corners do not count.
async function contrastOf(page, selector, { placeholder = false, orbBehind = true } = {}) {
  const el = page.locator(selector).first();
  await el.scrollIntoViewIfNeeded();
  const { color, radius } = await el.evaluate((e, [ph, moveOrb]) => {
    const r = e.getBoundingClientRect();
    const orb = document.querySelector(".orb-a");
    if (moveOrb) {
      orb.style.left = r.left + r.width / 2 - orb.offsetWidth / 2 + "px";
      orb.style.top = r.top + r.height / 2 - orb.offsetHeight / 2 + "px";
    }
    return { color: getComputedStyle(e, ph ? "::placeholder" : null).color, radius: parseFloat(getComputedStyle(e).borderTopLeftRadius) || 0 };
  }, [placeholder, orbBehind]);
  const hide = await page.addStyleTag({
    content: `${selector}, ${selector} *, ${selector}::placeholder { color: transparent !important; caret-color: transparent !important; text-shadow: none !important; }`,
  });
  const box = await el.boundingBox();
  const [dx, dy] = [Math.max(3, Math.min(radius, box.height / 2)), 3];
  const png = await page.screenshot({ clip: { x: box.x + dx, y: box.y + dy, width: box.width - 2 * dx, height: box.height - 2 * dy } });
  await hide.evaluate((s) => s.remove());
  return page.evaluate(async ([bytes, text]) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const px = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    const [tr, tg, tb, ta = 1] = text.match(/[\d.]+/g).map(Number);
    if (ta !== 1) throw new Error("text colour with transparency: " + text);
    const lt = lum(tr, tg, tb);
    let lowest = Infinity;
    for (let i = 0; i < px.length; i += 4) {
      const lb = lum(px[i], px[i + 1], px[i + 2]);
      lowest = Math.min(lowest, (Math.max(lt, lb) + 0.05) / (Math.min(lt, lb) + 0.05));
    }
    return lowest;
  }, [[...png], color]);
}

const AXE_SOURCE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The page's WCAG 2.1 A and AA violations found by axe-core, as "rule: element" lines. axe is
// evaluated through the test driver, which the page's content-security policy does not govern.
async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } })
      .then((r) => r.violations));
  return violations.flatMap((v) => v.nodes.map((n) => v.id + ": " + n.target.join(" ")));
}

module.exports = { refreshNow, mock, calls, addRuntime, text, card, button, waitFor, noProblems, contrastOf, axeViolations };
