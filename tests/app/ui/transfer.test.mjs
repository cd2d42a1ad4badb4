// Export and import of the layout document from the settings dialog, in headless Chromium against
// the service in simulation mode.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, closeBrowser, until, artefacts } from "./harness.mjs";

after(closeBrowser);

const text = (locator) => locator.evaluate((node) => node.textContent);
async function toastShows(page, expected) {
  await until(async () => (await text(page.locator("#toast"))) === expected, `the toast to read ${expected}`).catch(
    async (error) => assert.equal(await text(page.locator("#toast")), expected, error.message),
  );
}

// The stored document exactly as the service answers it.
async function storedBytes(svc) {
  const reply = await fetch(`${svc.origin}/api/document`, { headers: { "X-Corvane-Token": svc.token } });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get("content-type"), "application/json; charset=utf-8");
  return Buffer.from(await reply.arrayBuffer());
}

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), "corvane-transfer-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return (name, content) => {
    const path = join(dir, name);
    writeFileSync(path, content);
    return path;
  };
}

// Opens the settings dialog. Choosers are caught from here on: a listener added only just before
// the key press may be in place too late, and the chooser then goes to the (headless) system.
async function openSettings(page) {
  const choosers = [];
  page.on("filechooser", (chooser) => choosers.push(chooser));
  await page.click("#open-settings");
  await page.locator("#settings-dialog").waitFor();
  // Picks the file through the chooser that "导入键位" opens, reached and pressed from the keyboard.
  return async function importFile(path) {
    await page.locator("#layouts-export").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "导入键位");
    await page.keyboard.press("Enter");
    const chooser = await until(() => choosers.shift(), "the file chooser");
    assert.equal(await chooser.element().getAttribute("accept"), ".json");
    await chooser.setFiles(path);
  };
}

test("导出键位 downloads the stored document byte for byte, reached from the keyboard", async (t) => {
  const s = await openPage(t);
  const { page, svc } = s;
  await svc.api("bind", { profile: "chatgpt", key: "top1", action: "think_deep" });
  await svc.api("alias", { profile: "kimi", name: "微信" });
  await openSettings(page);
  const exportButton = page.getByRole("button", { name: "导出键位" });
  assert.match(await exportButton.getAttribute("aria-describedby"), /transfer-note/);
  // Next after the association list's last button.
  await page.locator('#aliases button[data-alias="微信"]').focus();
  await page.keyboard.press("Tab");
  assert.ok(await exportButton.evaluate((node) => node === document.activeElement), "next in the tab order");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  assert.equal(download.suggestedFilename(), "corvane-layouts.json");
  const saved = readFileSync(await download.path());
  assert.deepEqual(saved, await storedBytes(svc));
  assert.equal(JSON.parse(saved.toString("utf8")).aliases["微信"], "kimi");
  assert.deepEqual(s.problems, [], "console errors or CSP violations");
});

test("导入键位 sends a good file whole and shows the note; the keypad is rewritten", async (t) => {
  const s = await openPage(t);
  const { page, svc } = s;
  const file = scratch(t);
  const doc = JSON.parse((await storedBytes(svc)).toString("utf8"));
  doc.bindings = { office: { top2: "key:Primary+B" }, chatgpt: { top1: "think_deep" } };
  doc.aliases = { wechat: "kimi" };
  doc.send = "enter";
  doc.bluetooth = true; // not taken: the connection belongs to this computer
  const content = `${JSON.stringify(doc, null, 2)}\n`;
  const before = await svc.api("state");
  const importFile = await openSettings(page);
  await importFile(file("layouts.json", content));
  await toastShows(page, "已导入键位");
  assert.ok(await page.locator("#settings-dialog #toast").count(), "the toast shows inside the dialog");
  assert.deepEqual(s.commands("import"), [{ document: doc }]);

  const state = await until(async () => {
    const now = await svc.api("state");
    return now.pending.length === 0 && now; // the keypad loop has written the office codes
  }, "the office codes to be written");
  assert.ok(state.revision >= before.revision + 2, "the import and the write");
  assert.equal(state.layouts.office.top2, "key:Primary+B");
  assert.equal(state.layouts.chatgpt.top1, "think_deep");
  assert.deepEqual(state.aliases, { wechat: "kimi" });
  assert.equal(state.bluetooth, false);
  assert.ok(state.changes > before.changes, "the simulated keypad took new codes");
  // The dialog shows the imported settings.
  await until(async () => (await page.locator("#send-mode").inputValue()) === "enter", "the send mode");
  assert.equal(await text(page.locator("#aliases .alias-text")), "wechat → Kimi Work");
  mkdirSync(artefacts, { recursive: true });
  await page.locator("#layouts-import").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(artefacts, "settings-import-1240x810.png") });
  assert.deepEqual(s.problems, [], "console errors or CSP violations");
});

test("导入键位 of a bad file shows why and changes nothing", async (t) => {
  const s = await openPage(t, { allow: [/status of 400/] });
  const { page, svc } = s;
  const file = scratch(t);
  const stored = (await storedBytes(svc)).toString("utf8");
  const doc = JSON.parse(stored);
  const before = await svc.api("state");
  const importFile = await openSettings(page);

  // Refused by the engine with the loading rules' own texts.
  const cases = [
    [{ ...doc, extra: 1 }, "不是 Corvane 的配置文件"],
    [{ ...doc, enabled: 1 }, "布局设置无效"],
    [{ ...doc, using: true }, "请先导入整机程序"],
  ];
  for (const [index, [bad, message]] of cases.entries()) {
    await importFile(file(`bad-${index}.json`, JSON.stringify(bad)));
    await toastShows(page, message);
    await until(() => s.commands("import").length === index + 1, "the import command");
  }
  // Refused before sending: not JSON at all, or larger than a request may be.
  await importFile(file("notes.json", "version: 1"));
  await toastShows(page, "不是 Corvane 的配置文件");
  await importFile(file("large.json", `${stored.slice(0, -2)}${" ".repeat(524288)}}`));
  await toastShows(page, "请使用小于 512 KB 的键位文件");
  assert.equal(s.commands("import").length, cases.length);

  const after = await svc.api("state");
  assert.equal(after.revision, before.revision);
  assert.deepEqual((await storedBytes(svc)).toString("utf8"), stored);
  assert.deepEqual(s.problems, [], "console errors or CSP violations");
});
