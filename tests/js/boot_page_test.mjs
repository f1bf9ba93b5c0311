// The boot page's script, run in a small fake page: a fake fetch whose requests the test settles one by one,
// fake timers the test fires, and a location that records replacements. The origin that the program tells the
// page is asked of the test program itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const sourceDir = process.env.HAVENOR_SOURCE_DIR ?? path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const buildDir = process.env.HAVENOR_BUILD_DIR ?? path.join(sourceDir, "build", "default");
const html = readFileSync(path.join(sourceDir, "src", "config", "index.html"), "utf8");

const DEFAULT_ORIGIN = "http://127.0.0.1:8321";
const STILL_WAITING = "still waiting — model load can take a minute; logs: /tmp/havenor-*.log";
const READY = "Ready — opening Havenor…";

function pageScript() {
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1, "the page has one inline script");
  return scripts[0][1];
}

function initialText(id) {
  const found = html.match(new RegExp(`<div id="${id}">([^<]*)</div>`));
  assert.ok(found, `element #${id}`);
  return found[1];
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// Loads the page's script with optional page-globals, after an optional script of the program's own (as the
// window runs its initialization scripts first); returns the handles a test drives.
function loadPage(globals = {}, programScript = "") {
  const requests = [];
  const timers = [];
  const replaced = [];
  const assigned = [];
  const elements = { status: { textContent: initialText("status") }, detail: { textContent: initialText("detail") } };
  const location = {
    replace: (url) => replaced.push(url),
    assign: (url) => assigned.push(url),
    set href(url) { assigned.push(url); },
    get href() { return "havenor://localhost/index.html"; },
  };
  const sandbox = {
    ...globals,
    document: { getElementById: (id) => elements[id] ?? null },
    location,
    fetch: (url, options) =>
      new Promise((resolve, reject) => requests.push({ url, options, resolve, reject })),
    setTimeout: (callback, delay) => timers.push({ callback, delay }),
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  if (programScript) vm.runInContext(programScript, sandbox);
  vm.runInContext(pageScript(), sandbox);

  const page = {
    window: sandbox, requests, timers, replaced, assigned, elements,
    get status() { return elements.status.textContent; },
    get detail() { return elements.detail.textContent; },
    // Fails the request in flight as a refused connection does, then checks that exactly one retry was scheduled.
    async failPoll() {
      assert.equal(timers.length, 0, "no retry scheduled while a request is in flight");
      requests.at(-1).reject(new TypeError("Load failed"));
      await settle();
      assert.equal(timers.length, 1, "one retry scheduled after a failure");
      assert.equal(timers[0].delay, 1000);
    },
    fireTimer() {
      const [timer] = timers.splice(0, 1);
      timer.callback();
    },
    // Fails `count` polls in a row and starts the next one.
    async failTicks(count) {
      for (let i = 0; i < count; i++) {
        await page.failPoll();
        page.fireTimer();
      }
    },
  };
  return page;
}

test("boot page: the first poll starts at once, asks the health address without cors and cache", () => {
  const page = loadPage();
  assert.equal(page.requests.length, 1);
  assert.equal(page.requests[0].url, `${DEFAULT_ORIGIN}/api/v1/health`);
  assert.deepEqual({ ...page.requests[0].options }, { mode: "no-cors", cache: "no-store" });
  assert.equal(page.status, "Starting the household…");
  assert.equal(page.detail, "");
});

test("boot page: any completed request hands over with a location replacement", async (t) => {
  const answers = {
    "an opaque answer": { type: "opaque", status: 0, ok: false },
    "an error status": { type: "basic", status: 500, ok: false },
    "a healthy answer": { type: "basic", status: 200, ok: true },
  };
  for (const [name, answer] of Object.entries(answers)) {
    await t.test(name, async () => {
      const page = loadPage();
      page.requests[0].resolve(answer);
      await settle();
      assert.equal(page.status, READY);
      assert.deepEqual(page.replaced, [`${DEFAULT_ORIGIN}/?havenor-desktop=1`]);
      assert.deepEqual(page.assigned, [], "no navigation that leaves a history entry");
      assert.equal(page.timers.length, 0, "polling ends at the hand-over");
      assert.equal(page.requests.length, 1);
    });
  }
});

test("boot page: the hand-over after failed ticks goes to the backend's page", async () => {
  const page = loadPage();
  await page.failTicks(5);
  assert.equal(page.requests.length, 6);
  page.requests[5].resolve({ type: "opaque", status: 0 });
  await settle();
  assert.equal(page.status, READY);
  assert.deepEqual(page.replaced, [`${DEFAULT_ORIGIN}/?havenor-desktop=1`]);
  assert.equal(page.timers.length, 0);
});

test("boot page: the detail line counts ticks every 4 and shows the still-waiting text at tick 90", async () => {
  const page = loadPage();
  const seen = new Map();
  for (let tick = 1; tick <= 100; tick++) {
    await page.failPoll();
    seen.set(tick, page.detail);
    page.fireTimer();
  }
  for (const tick of [1, 2, 3]) assert.equal(seen.get(tick), "", `tick ${tick}`);
  assert.equal(seen.get(4), `waiting for ${DEFAULT_ORIGIN} (4s)`);
  for (const tick of [5, 6, 7]) assert.equal(seen.get(tick), `waiting for ${DEFAULT_ORIGIN} (4s)`, `tick ${tick}`);
  assert.equal(seen.get(8), `waiting for ${DEFAULT_ORIGIN} (8s)`);
  assert.equal(seen.get(88), `waiting for ${DEFAULT_ORIGIN} (88s)`);
  assert.equal(seen.get(89), `waiting for ${DEFAULT_ORIGIN} (88s)`);
  assert.equal(seen.get(90), STILL_WAITING);
  assert.equal(seen.get(91), STILL_WAITING);
  assert.equal(seen.get(92), `waiting for ${DEFAULT_ORIGIN} (92s)`);
  assert.equal(seen.get(100), `waiting for ${DEFAULT_ORIGIN} (100s)`);
  assert.equal(page.status, "Starting the household…", "failures leave the status line alone");
  assert.deepEqual(page.replaced, []);
  assert.equal(page.requests.length, 101, "polling never gives up");
});

test("boot page: the backend's origin comes from the page-global when it is given", async (t) => {
  const cases = [
    { name: "undefined", globals: {}, origin: DEFAULT_ORIGIN },
    { name: "empty counts as undefined", globals: { __HAVENOR_API_ORIGIN__: "" }, origin: DEFAULT_ORIGIN },
    { name: "a moved port", globals: { __HAVENOR_API_ORIGIN__: "http://127.0.0.1:49152" }, origin: "http://127.0.0.1:49152" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = loadPage(c.globals);
      assert.equal(page.requests[0].url, `${c.origin}/api/v1/health`);
      await page.failTicks(4);
      assert.equal(page.detail, `waiting for ${c.origin} (4s)`);
      page.requests.at(-1).resolve({ type: "opaque", status: 0 });
      await settle();
      assert.deepEqual(page.replaced, [`${c.origin}/?havenor-desktop=1`]);
    });
  }
});

test("boot page: the origin is read once, when the script starts", async () => {
  const page = loadPage({ __HAVENOR_API_ORIGIN__: "http://127.0.0.1:40001" });
  page.window.__HAVENOR_API_ORIGIN__ = "http://127.0.0.1:40002";
  await page.failTicks(4);
  assert.ok(page.requests.every((r) => r.url === "http://127.0.0.1:40001/api/v1/health"));
  assert.equal(page.detail, "waiting for http://127.0.0.1:40001 (4s)");
});

test("boot page: markup carries the texts, the drag strip and nothing from outside", () => {
  assert.match(html, /^<!doctype html>\n<html lang="en" data-theme="dark">/);
  assert.match(html, /<title>Havenor<\/title>/);
  assert.match(html, /<div class="logo">Havenor<span>\.<\/span><\/div>/);
  assert.match(html, /<div class="drag-strip" data-havenor-drag-region><\/div>/);
  assert.doesNotMatch(html, /\s(src|href)=/i, "no external scripts, styles or links");
  assert.doesNotMatch(html, /@import|url\(/i, "no external styles or fonts");
  for (const colour of ["#0f2e24", "#f5f2ec", "#b98a2f", "#8aa396"]) assert.ok(html.includes(colour), colour);
});

// The test program's page scripts for a port text, asked of its control channel; the program runs without a
// backend and is killed afterwards.
async function programScripts(apiPort) {
  const home = mkdtempSync(path.join(os.tmpdir(), "havenor-origin-"));
  const control = path.join(home, "control.sock");
  const env = { PATH: process.env.PATH, HOME: home, LANG: "C.UTF-8", HAVENOR_TEST_CONTROL: control,
                HAVENOR_API_PORT: apiPort };
  const program = spawn(path.join(buildDir, "src", "havenor-desktop-test"), [], { env, stdio: "ignore" });
  const ask = () => new Promise((resolve, reject) => {
    const socket = net.connect(control, () => socket.end('{"op":"state"}\n'));
    let reply = "";
    socket.on("data", (chunk) => { reply += chunk; });
    socket.on("end", () => resolve(JSON.parse(reply)));
    socket.on("error", reject);
  });
  try {
    for (let attempt = 0; ; attempt++) {
      try {
        return (await ask()).page_scripts.join("\n");
      } catch (error) {
        if (attempt >= 200 || program.exitCode !== null) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  } finally {
    program.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
}

// Where a real fetch or navigation to the address goes ("host:port"), or null when no URL reader takes it.
function target(address) {
  if (!URL.canParse(address)) return null;
  const url = new URL(address);
  return `${url.hostname}:${url.port || "80"}`;
}

test("boot page: the program's origin leads only to the port the probes use", async (t) => {
  // HAVENOR_API_PORT, and where the probes go with it: a port text they cannot use reaches nothing.
  const cases = [
    { port: "8321", reaches: "127.0.0.1:8321" },
    { port: "49152", reaches: "127.0.0.1:49152" },
    { port: "08321", reaches: "127.0.0.1:8321" },
    { port: "", reaches: null },
    { port: "abc", reaches: null },
    { port: "65536", reaches: null },
    { port: " 8321", reaches: null },
    { port: "83\t21", reaches: null },
    { port: "83\n21", reaches: null },
    { port: "8321/elsewhere", reaches: null },
    { port: "8321?q", reaches: null },
    { port: "8321#f", reaches: null },
    { port: "\\8321", reaches: null },
    { port: "1@127.0.0.2:8321", reaches: null },
    { port: "1@example.com/#", reaches: null },
    { port: '1"; alert(1); "', reaches: null },
    { port: "%38%33%32%31", reaches: null },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.port), async () => {
      const page = loadPage({}, await programScripts(c.port));
      assert.equal(target(page.requests[0].url), c.reaches, page.requests[0].url);
      // Even if something answered, the hand-over address leads nowhere else.
      page.requests[0].resolve({ type: "opaque", status: 0 });
      await settle();
      assert.equal(page.replaced.length, 1);
      assert.equal(target(page.replaced[0]), c.reaches, page.replaced[0]);
    });
  }
});
