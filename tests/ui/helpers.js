// Small helpers for the page tests: driving the mock and waiting for the page to settle.
"use strict";
const assert = require("node:assert/strict");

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

module.exports = { refreshNow, mock, calls, addRuntime, text, card, button, waitFor, noProblems };
