// The reference scripts against the cases shared with the core (tests/vectors).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const runtime = require(path.join(root, "ui/mock/runtime.js"));
const connectCode = require(path.join(root, "ui/mock/connect-code.js"));
const vectors = (name) => JSON.parse(fs.readFileSync(path.join(root, "tests/vectors", name), "utf8"));

test("validate agrees with every shared case", async (t) => {
  const { base, cases } = vectors("validate.json");
  assert.deepEqual(Object.keys(base), runtime.FIELD_NAMES, "the base lists all 21 members in order");
  assert.ok(cases.length > 0);
  for (const c of cases) {
    await t.test(c.name, () => {
      const rt = runtime.readRuntime({ ...base, ...c.change });
      assert.deepEqual(runtime.validate(rt), c.messages);
    });
  }
});

test("decode agrees with every shared case", async (t) => {
  const { cases } = vectors("connect_code.json");
  assert.ok(cases.length > 0);
  for (const c of cases) {
    await t.test(c.name, () => {
      const got = connectCode.decode(c.code);
      if ("payload" in c) {
        assert.equal(got.error, undefined);
        assert.equal(JSON.stringify(got.payload), JSON.stringify(c.payload), "same members in the same order");
      } else {
        assert.deepEqual(got, { error: c.error });
      }
    });
  }
});

test("reading a profile applies the defaults and is strict about types", () => {
  const rt = runtime.readRuntime({ id: "a", name: "n", base_url: "https://x", runtime_id: "r", engine: "claude", color: "red" });
  assert.deepEqual(Object.keys(rt), runtime.FIELD_NAMES);
  assert.equal(rt.claude_permission_mode, "bypassPermissions");
  assert.deepEqual([rt.poll_interval, rt.poll_max_interval, rt.job_ttl], [15, 60, 3600]);
  assert.deepEqual(rt.repo_mappings, []);
  assert.throws(() => runtime.readRuntime({ id: "a", name: "n", base_url: "h", runtime_id: "r" }), /missing field `engine`/);
  const full = { ...rt, delivery: null };
  assert.throws(() => runtime.readRuntime(full), /delivery/);
  assert.throws(() => runtime.readRuntime({ ...rt, poll_interval: -1 }), /poll_interval/);
  assert.throws(() => runtime.readRuntime({ ...rt, poll_interval: 1.5 }), /poll_interval/);
  const m = runtime.readRuntime({ ...rt, repo_mappings: [{ full_name: "o/r", path: "/p" }] });
  assert.deepEqual(m.repo_mappings, [{ full_name: "o/r", path: "/p", subdir: "" }]);
});
