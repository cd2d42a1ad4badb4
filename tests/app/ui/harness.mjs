// Starts the real service in simulation mode and opens the settings page in headless Chromium.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const service = process.env.CORVANE_SERVICE ?? join(top, "build/linux/runtime/corvane-service");
export const artefacts = join(top, "build/page-tests");

const FLAGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium is not on PATH (scripts/setup installs it)");
}

let browser = null;

export async function launchBrowser() {
  browser ??= await chromium.launch({ executablePath: findChromium(), args: FLAGS });
  return browser;
}

export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

// Resolves once `condition` holds, polling every 20 ms; fails after `ms`.
export async function until(condition, what, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

export async function startService() {
  if (!existsSync(service)) throw new Error(`${service} is missing: build the linux preset first`);
  const dir = mkdtempSync(join(tmpdir(), "corvane-page-"));
  const child = spawn(service, ["--parent", String(process.pid)], {
    env: { ...process.env, RM40_SIMULATE: "1", RM40_CONFIG: join(dir, "layouts.json") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((done) => child.once("exit", done));
  const line = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("no URL line from the service within 15 s")), 15000);
    createInterface({ input: child.stdout }).once("line", (text) => {
      clearTimeout(timer);
      done(text);
    });
    child.once("exit", (code) => fail(new Error(`service ended early with ${code}`)));
  });
  const url = new URL(line);
  const token = url.hash.slice(1);

  async function api(op, body) {
    const reply = await fetch(`${url.origin}/api/${op}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json", "X-Corvane-Token": token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await reply.json();
    if (!reply.ok) throw new Error(data.error ?? `status ${reply.status}`);
    return data;
  }

  let stopped = false;
  async function stop() {
    if (!stopped) {
      stopped = true;
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(dir, { recursive: true, force: true });
  }
  return { url: line, origin: url.origin, token, api, stop, exited };
}

// Network failures that a test provokes on purpose show as console errors too; `allow` names them.
// `before` runs before the page is loaded (to route its requests, say).
export async function openPage(t, { width = 1240, height = 810, allow = [], before = null } = {}) {
  const svc = await startService();
  const context = await (await launchBrowser()).newContext({ viewport: { width, height } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: svc.origin });
  const page = await context.newPage();
  const problems = [];
  const allowed = [...allow];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    if (!allowed.some((pattern) => pattern.test(message.text()))) problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const calls = [];
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith("/api/")) calls.push({ at: "sent", op: path.slice(5), body: request.postData() });
  });
  page.on("requestfinished", (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith("/api/")) calls.push({ at: "done", op: path.slice(5) });
  });
  t.after(async () => {
    // Route handlers still waiting on an answer must not fail once the page is gone.
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await context.close();
    await svc.stop();
  });
  if (before) await before(page);
  await page.goto(svc.url);
  await page.locator("#board .key").first().waitFor();
  return {
    page,
    svc,
    calls,
    // Bodies of the commands the page sent, in order (polls and focus reports left out).
    commands: (op) =>
      calls.filter((c) => c.at === "sent" && c.op === op).map((c) => (c.body ? JSON.parse(c.body) : null)),
    allow: (pattern) => allowed.push(pattern),
    problems,
  };
}

export const key = (page, control) => page.locator(`#board [data-control="${control}"]`);
export const face = async (page, control) => ({
  label: await key(page, control).locator(".key-label").textContent(),
  hint: await key(page, control).locator(".key-hint").textContent(),
});
