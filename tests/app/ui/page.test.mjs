// The settings page end to end: headless Chromium against the service in simulation mode.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { openPage, closeBrowser, until, key, face, artefacts, service, startService } from "./harness.mjs";

after(closeBrowser);

const text = (locator) => locator.evaluate((node) => node.textContent);
async function shows(locator, expected, what) {
  await until(async () => (await text(locator)) === expected, `${what} to read ${JSON.stringify(expected)}`).catch(
    async (error) => {
      assert.equal(await text(locator), expected, error.message);
    },
  );
}
const toastShows = (page, expected) => shows(page.locator("#toast"), expected, "the toast");
const sent = (s, op, count) => until(() => s.commands(op).length >= count, `${count} ${op} command(s)`);
async function faceShows(page, control, expected) {
  await until(async () => JSON.stringify(await face(page, control)) === JSON.stringify(expected), `${control}'s face`)
    .catch(async (error) => assert.deepEqual(await face(page, control), expected, error.message));
}
function clean(s) {
  assert.deepEqual(s.problems, [], "console errors or CSP violations");
}

// Office faces on Windows with the default layout: control, label, hint, colour.
const OFFICE_FACES = [
  ["top1", "取消", "Esc", "dark"],
  ["top2", "全选", "Ctrl+A", "dark"],
  ["top4", "框选截图", "Win+Shift+S", "dark"],
  ["top6", "退格", "Backspace", "dark"],
  ["middle1", "撤销", "Ctrl+Z", "coral"],
  ["middle3", "上个窗口", "Alt+Tab", "aqua"],
  ["middle6", "换行", "Shift+Enter", "aqua"],
  ["copy", "复制", "Ctrl+C", "dark"],
  ["dictate", "口述", "Win+H", "ivory"],
  ["enter", "回车", "Enter", "ivory"],
  ["paste", "粘贴", "Ctrl+V", "ivory"],
];

// Names shown for every control.
const CONTROL_NAMES = {
  top1: "上排第 1 键",
  top2: "上排第 2 键",
  top3: "上排第 3 键",
  top4: "上排第 4 键",
  top5: "上排第 5 键",
  top6: "上排第 6 键",
  dial: "旋钮按下",
  middle1: "中排第 1 键",
  middle2: "中排第 2 键",
  middle3: "中排第 3 键",
  middle4: "中排第 4 键",
  middle5: "中排第 5 键",
  middle6: "中排第 6 键",
  copy: "中排最右",
  dictate: "左长键",
  enter: "右长键",
  paste: "下排最右",
  ccw: "第 1 档左转",
  cw: "第 1 档右转",
  zoom_ccw: "第 2 档左转",
  zoom_cw: "第 2 档右转",
};

// The page's files as the release carries them, with the types they are served with.
const PAGE_FILES = {
  "index.html": "text/html; charset=utf-8",
  "editor.css": "text/css",
  "editor.js": "text/javascript",
  "icon.svg": "image/svg+xml",
  "clients/chatgpt.svg": "image/svg+xml",
  "clients/claude.svg": "image/svg+xml",
  "clients/grok.png": "image/png",
  "clients/gemini.png": "image/png",
  "clients/doubao.png": "image/png",
  "clients/deepseek.png": "image/png",
  "clients/yuanbao.png": "image/png",
  "clients/qianwen.png": "image/png",
  "clients/kimi.png": "image/png",
};

test("the staged page holds exactly its files, and the service serves each with its type", async (t) => {
  const staged = join(dirname(dirname(service)), "app/ui");
  const found = readdirSync(staged, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name).slice(staged.length + 1))
    .sort();
  assert.deepEqual(found, Object.keys(PAGE_FILES).sort());
  const svc = await startService();
  t.after(() => svc.stop());
  for (const [file, type] of Object.entries(PAGE_FILES)) {
    const reply = await fetch(`${svc.origin}/${file}`);
    assert.equal(reply.status, 200, file);
    assert.equal(reply.headers.get("content-type"), type, file);
    const bytes = Buffer.from(await reply.arrayBuffer());
    if (type === "image/png") assert.equal(bytes.subarray(1, 4).toString(), "PNG", file);
  }
});

test("load: title, status, activity, heading, badge and the sidebar", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  assert.equal(await page.title(), "Corvane · 键位编辑器");
  assert.equal(await page.locator("html").getAttribute("lang"), "zh-CN");
  await shows(page.locator("#status"), "模拟 · Corvane 已连接 · USB", "the status");
  assert.ok(await page.locator("#status-box.online").count(), "online look while connected");
  await shows(page.locator("#activity"), "当前应用 · 日常办公", "the activity");
  await shows(page.locator("#title"), "日常办公", "the heading");
  await shows(page.locator("#badge"), "Windows", "the badge");
  assert.equal(await page.locator("#notice").isHidden(), true, "no notice when connected and allowed");

  const views = await page.locator("#views button").evaluateAll((buttons) =>
    buttons.map((b) => [b.textContent, b.querySelector("img")?.getAttribute("src") ?? null]),
  );
  assert.deepEqual(views, [
    ["◎跟随当前应用", null],
    ["⌘日常办公", null],
    ["ChatGPT", "clients/chatgpt.svg"],
    ["Claude", "clients/claude.svg"],
    ["Grok Bot", "clients/grok.png"],
    ["Google Gemini", "clients/gemini.png"],
    ["豆包", "clients/doubao.png"],
    ["DeepSeek Harness", "clients/deepseek.png"],
    ["腾讯元宝", "clients/yuanbao.png"],
    ["千问", "clients/qianwen.png"],
    ["Kimi Work", "clients/kimi.png"],
  ]);
  const broken = await page
    .locator("#views img")
    .evaluateAll((images) => images.filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src));
  assert.deepEqual(broken, [], "every client logo loads");
  assert.equal(await page.locator('#views [aria-pressed="true"]').textContent(), "◎跟随当前应用");
  clean(s);
});

test("keypad drawing: faces, colours, names and proportions", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  for (const [control, label, hint, colour] of OFFICE_FACES) {
    assert.deepEqual(await face(page, control), { label, hint }, control);
    assert.match(await key(page, control).getAttribute("class"), new RegExp(`\\b${colour}\\b`), control);
  }
  assert.equal(await key(page, "top2").getAttribute("aria-label"), "上排第 2 键 · 全选 · Ctrl+A");
  assert.equal(await key(page, "dial").getAttribute("title"), "旋钮按下 · 切换档位 · 音量 / 缩放");
  assert.equal(await text(key(page, "dial")), "", "the knob shows no text");
  assert.equal(await page.locator("#board .key").count(), 16);

  // Proportions: long keys span three key columns, the knob is round, the right column sits apart.
  const box = async (control) => key(page, control).boundingBox();
  const [top1, top2, top3, dictate, dial, copy, top6] = await Promise.all(
    ["top1", "top2", "top3", "dictate", "dial", "copy", "top6"].map(box),
  );
  assert.ok(Math.abs(dictate.x - top1.x) < 1 && Math.abs(dictate.x + dictate.width - (top3.x + top3.width)) < 1);
  assert.ok(Math.abs(dial.width - dial.height) < 1, "round knob");
  const keyGap = top2.x - (top1.x + top1.width);
  assert.ok(copy.x - (top6.x + top6.width) > 2 * keyGap, "gap before the right column");
  const board = await page.locator("#board").boundingBox();
  assert.ok(board.width <= 755.5, `keypad at most 755 px wide, is ${board.width}`);
  clean(s);
});

test("controls' names on the keypad and in the dial row of both layers", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  const names = {};
  for (const control of Object.keys(CONTROL_NAMES)) {
    if (await key(page, control).count()) names[control] = await key(page, control).getAttribute("aria-label");
  }
  for (const layer of ["#layer-1", "#layer-2"]) {
    await page.click(layer);
    for (const id of ["#dial-left", "#dial-right"]) {
      const button = page.locator(id);
      names[await button.getAttribute("data-control")] = await button.getAttribute("title");
    }
  }
  for (const [control, name] of Object.entries(CONTROL_NAMES)) {
    assert.ok(names[control]?.startsWith(`${name} · `), `${control}: ${names[control]}`);
  }
  assert.equal(await text(page.locator("#dial-left")), "↶ 左转 缩小");
  assert.equal(await text(page.locator("#dial-right")), "↷ 右转 放大");
  assert.equal(await page.locator("#layer-2").getAttribute("aria-pressed"), "true");
  await page.click("#layer-1");
  assert.equal(await text(page.locator("#dial-press")), "按下 切换档位");
  clean(s);
});

test("views: a profile from the sidebar, and following the engine's active profile", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  await page.getByRole("button", { name: "ChatGPT" }).click();
  await shows(page.locator("#title"), "ChatGPT", "the heading");
  assert.deepEqual(await face(page, "top1"), { label: "停止回答", hint: "Esc" });
  assert.deepEqual(await face(page, "enter"), { label: "发送", hint: "Enter" });
  await page.getByRole("button", { name: "跟随当前应用" }).click();
  await shows(page.locator("#title"), "日常办公", "the heading");
  await s.svc.api("simulate", { profile: "grok" });
  await shows(page.locator("#title"), "Grok Bot", "the heading that follows the front program");
  await shows(page.locator("#activity"), "当前应用 · Grok Bot", "the activity");
  assert.deepEqual(await face(page, "top3"), { label: "搜索对话", hint: "Ctrl+K" });
  await s.svc.api("simulate", { profile: "office" });
  await shows(page.locator("#title"), "日常办公", "the heading");
  clean(s);
});

test("window widths: the app window, 900 px, 780 px and 400 px", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  mkdirSync(artefacts, { recursive: true });
  await key(page, "top2").click();
  await page.screenshot({ path: join(artefacts, "editor-1240x810.png") });

  await page.setViewportSize({ width: 900, height: 810 });
  assert.equal(Math.round((await page.locator(".sidebar").boundingBox()).width), 182);
  assert.equal(await page.locator(".subtitle").isHidden(), true);

  await page.setViewportSize({ width: 780, height: 810 });
  const strip = await page.locator(".sidebar").boundingBox();
  const content = await page.locator(".content").boundingBox();
  assert.ok(strip.y + strip.height <= content.y + 1 && strip.width > 700, "sidebar as a strip above the content");
  assert.equal(await page.locator("#views").evaluate((v) => getComputedStyle(v).overflowX), "auto");
  await page.screenshot({ path: join(artefacts, "editor-780x810.png") });
  await page.setViewportSize({ width: 400, height: 810 });
  await page.screenshot({ path: join(artefacts, "editor-400x810.png") });
  clean(s);
});

test("binding: picker, typed shortcuts with their exclusions, the shortcut dialog, restore", async (t) => {
  const s = await openPage(t);
  const { page } = s;

  // Picking an action.
  await key(page, "top1").click();
  await shows(page.locator("#edit-name"), "上排第 1 键", "the edit panel");
  assert.equal(await page.locator("#edit-panel").isVisible(), true);
  const offered = await page.locator("#picker option").evaluateAll((o) => o.map((x) => x.value));
  assert.equal(offered[0], "");
  assert.equal(await page.locator("#picker option").first().textContent(), "选择操作…");
  assert.ok(offered.includes("think_deep") && !offered.includes("dial_toggle"), "dial_toggle only on the dial");
  await page.locator("#picker").selectOption("think_deep");
  await toastShows(page, "已保存到此电脑，助手运行时生效");
  assert.equal(await page.locator("#edit-panel").isHidden(), true, "a bind deselects");
  assert.deepEqual(await face(page, "top1"), { label: "深度思考", hint: "客户端" });
  assert.deepEqual(s.commands("bind")[0], { profile: "office", key: "top1", action: "think_deep" });

  await key(page, "dial").click();
  assert.ok(await page.locator('#picker option[value="dial_toggle"]').count(), "dial_toggle on the dial");
  await page.click("#done");
  assert.equal(await page.locator("#edit-panel").isHidden(), true);

  // Typing on the physical keyboard.
  const typed = [
    ["top2", "Control+Shift+KeyS", "key:Ctrl+Shift+S"],
    ["top3", "Digit1", "key:1"],
    ["middle2", "Alt+BracketLeft", "key:Alt+["],
    ["middle5", "Escape", "key:Esc"],
  ];
  for (const [control, keys, action] of typed) {
    const before = s.commands("bind").length;
    await key(page, control).click();
    await page.keyboard.press(keys);
    await sent(s, "bind", before + 1);
    assert.deepEqual(s.commands("bind").at(-1), { profile: "office", key: control, action });
    await faceShows(page, control, { label: action.slice(4), hint: "自定义" });
  }

  // Presses that bind nothing: a lone modifier, an auto-repeat, keys in the picker or in a dialog.
  const count = s.commands("bind").length;
  await key(page, "top4").click();
  await page.keyboard.press("Shift");
  await page.keyboard.press("Control");
  await page.keyboard.down("KeyQ");
  await sent(s, "bind", count + 1);
  assert.deepEqual(s.commands("bind").at(-1), { profile: "office", key: "top4", action: "key:Q" });
  await key(page, "top5").click();
  await page.keyboard.down("KeyQ"); // still held: an auto-repeat
  await page.keyboard.up("KeyQ");
  await page.locator("#picker").focus();
  await page.keyboard.press("KeyZ");
  await page.click("#enter-shortcut");
  await page.keyboard.press("KeyX");
  assert.equal(await page.locator("#shortcut-input").inputValue(), "x", "the dialog's input gets the key");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#edit-name").textContent(), "上排第 5 键", "still selected");
  // A state poll after all of this proves the page had time to send anything it wanted to.
  const polls = s.calls.length;
  await until(() => s.calls.slice(polls).some((c) => c.op === "state" && c.at === "done"), "a poll");
  assert.equal(s.commands("bind").length, count + 1, "nothing else was bound");

  // The shortcut dialog.
  await page.click("#enter-shortcut");
  assert.equal(await page.locator("#shortcut-input").inputValue(), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "shortcut-input");
  await page.keyboard.press("Enter"); // empty: stays open
  assert.equal(await page.locator("#shortcut-dialog").isVisible(), true);
  await page.locator("#shortcut-input").fill("  Primary+Shift+K  ");
  await page.keyboard.press("Enter");
  await sent(s, "bind", count + 2);
  assert.equal(await page.locator("#shortcut-dialog").isVisible(), false);
  assert.deepEqual(s.commands("bind").at(-1), { profile: "office", key: "top5", action: "key:Primary+Shift+K" });
  await faceShows(page, "top5", { label: "Primary+Shift+K", hint: "自定义" });

  // A shortcut the engine refuses comes back as its own sentence.
  s.allow(/status of 400/);
  await key(page, "top6").click();
  await page.click("#enter-shortcut");
  await page.locator("#shortcut-input").fill("Ctrl+Nope");
  await page.click("#shortcut-ok");
  await toastShows(page, "未知按键 nope");
  assert.deepEqual(await face(page, "top6"), { label: "退格", hint: "Backspace" });

  // Restore.
  await key(page, "top2").click();
  await page.click("#restore");
  await sent(s, "bind", count + 4);
  assert.deepEqual(s.commands("bind").at(-1), { profile: "office", key: "top2", action: null });
  // Until the keypad holds the default again, its old code may still show through.
  await until(async () => (await face(page, "top2")).label === "全选", "top2 restored");
  const state = await s.svc.api("state");
  assert.equal(state.layouts.office.top2, "select_all");
  assert.equal(state.layouts.office.top3, "key:1");
  clean(s);
});

test("commands run one at a time, with no poll in between; an older poll answer is dropped", async (t) => {
  const s = await openPage(t);
  const { page } = s;

  // Hold each bind reply a while, so that a second bind would overlap if the page allowed it.
  await page.route("**/api/bind", async (route) => {
    await new Promise((done) => setTimeout(done, 400));
    await route.continue();
  });
  const from = s.calls.length;
  await key(page, "top1").click();
  await page.keyboard.press("Control+KeyK");
  await key(page, "top2").click();
  await page.keyboard.press("Control+KeyJ");
  await until(() => s.calls.slice(from).filter((c) => c.op === "bind" && c.at === "done").length === 2, "two binds");
  // A poll that was already on its way may still arrive; no new one may start.
  const order = s.calls
    .slice(from)
    .filter((c) => c.op !== "focus" && !(c.op === "state" && c.at === "done"))
    .map((c) => `${c.at} ${c.op}`);
  const first = order.indexOf("sent bind");
  const last = order.lastIndexOf("done bind");
  assert.deepEqual(
    order.slice(first, last + 1),
    ["sent bind", "done bind", "sent bind", "done bind"],
    `requests in order: ${order.join(", ")}`,
  );
  assert.deepEqual(
    s.commands("bind").map((b) => b.action),
    ["key:Ctrl+K", "key:Ctrl+J"],
  );
  await page.unroute("**/api/bind");

  // Hold one poll's answer (taken from the service now), bind meanwhile, then let the old answer in.
  let release;
  const releaseGate = new Promise((done) => (release = done));
  let held;
  const heldSeen = new Promise((done) => (held = done));
  let armed = true;
  await page.route("**/api/state", async (route) => {
    if (!armed) return route.continue();
    armed = false;
    const answer = await route.fetch();
    const old = await answer.json();
    held(old.revision);
    await releaseGate;
    await route.fulfill({ response: answer, json: old });
  });
  const oldRevision = await heldSeen;
  await key(page, "top3").click();
  await page.locator("#picker").selectOption("copy_response");
  await toastShows(page, "已保存到此电脑，助手运行时生效");
  const newer = await s.svc.api("state");
  assert.ok(newer.revision > oldRevision, "the held answer is older");
  // The next poll starts only once the old answer was handled; hold it so it cannot repair anything.
  let next = null;
  await page.route("**/api/state", (route) => {
    next = route;
  }, { times: 1 });
  release();
  await until(() => next, "the poll after the old answer");
  assert.deepEqual(await face(page, "top3"), { label: "复制最近回答", hint: "客户端" });
  assert.equal(await page.evaluate(() => state.snapshot.revision), newer.revision);
  await next.continue();
  clean(s);
});

const SAMPLE_SINGLE = (app, control) =>
  JSON.stringify(
    {
      version: 1,
      app,
      control,
      name: "全选复制",
      steps: [{ key: "Primary+A" }, { wait_ms: 60 }, { key: "Primary+C" }],
    },
    null,
    2,
  );
const SAMPLE_KEYBOARD = {
  version: 2,
  kind: "keyboard",
  name: "复制并查找",
  events: { top3: [{ key: "Primary+C" }, { wait_ms: 100 }, { key: "Primary+F" }, { key: "Primary+V" }] },
};
const PROMPT =
  "请根据我接下来的需求，只返回 Corvane 整机程序 JSON。示例 " +
  '{"version":2,"kind":"keyboard","name":"复制并查找","events":{"top3":[{"key":"Primary+C"},{"wait_ms":100},{"key":"Primary+F"},{"key":"Primary+V"}]}}' +
  "。键名从左至右、从上至下为 top1, top2, top3, top4, top5, top6, dial / middle1, middle2, middle3, middle4, middle5, middle6, copy / dictate, enter, paste" +
  '。dial 为按下旋钮，ccw、cw 是左右转。除转动外，松开事件在键名后加 .up。每步支持 {"key":"Primary+C"}、{"wait_ms":100}、{"repeat":2,"steps":[...]}、{"mac":[...],"windows":[...]}' +
  "。每个事件展开后不超过32步，Primary 自动对应 Cmd 和 Ctrl。启用后未配置的按键无动作。";

test("single-key program dialog: sample, save, wrong target, stored program", async (t) => {
  const s = await openPage(t, { allow: [/status of 400/] });
  const { page } = s;
  await page.getByRole("button", { name: "Claude" }).click();
  await key(page, "middle4").click();
  await page.click("#open-macro");
  const area = page.getByRole("textbox", { name: "单键程序" });
  assert.equal(await area.inputValue(), SAMPLE_SINGLE("claude", "middle4"));
  assert.equal(await area.getAttribute("spellcheck"), "false");
  await page.click("#macro-apply");
  await toastShows(page, "已保存单键程序，助手运行时生效");
  assert.equal(await page.locator("#macro-dialog").isVisible(), false);
  assert.equal(await page.locator("#edit-panel").isHidden(), true);
  assert.deepEqual(await face(page, "middle4"), { label: "全选复制", hint: "单键程序" });
  assert.deepEqual(s.commands("macro")[0], {
    profile: "claude",
    key: "middle4",
    text: SAMPLE_SINGLE("claude", "middle4"),
  });

  // Stored programs are shown again, never offered in the picker; a program for another key fails.
  await key(page, "middle4").click();
  assert.equal(await page.locator('#picker option[value^="program:"]').count(), 0);
  await page.click("#open-macro");
  assert.equal(await area.inputValue(), SAMPLE_SINGLE("claude", "middle4"));
  await area.fill(SAMPLE_SINGLE("claude", "top1"));
  await page.click("#macro-apply");
  await toastShows(page, "程序与当前应用或键位不符，请检查 app 和 control");
  assert.equal(await page.locator("#macro-dialog").isVisible(), true, "the dialog stays open");
  assert.equal(
    await page.locator("#toast").evaluate((node) => node.parentElement.id),
    "macro-dialog",
    "the toast sits inside the open dialog",
  );
  await area.fill("{");
  await page.click("#macro-apply");
  await toastShows(page, "JSON 格式无效，请使用 AI 生成的完整程序文件");
  await page.locator("#macro-dialog").getByRole("button", { name: "关闭" }).click();
  assert.equal(await page.locator("#macro-dialog").isVisible(), false);
  clean(s);
});

test("whole-keyboard program dialog: sample, file, save, use, remove, errors, prompt", async (t) => {
  const s = await openPage(t, { allow: [/status of 400/] });
  const { page } = s;
  await key(page, "top1").click();
  await page.click("#open-program");
  assert.equal(await page.locator("#edit-panel").isHidden(), true, "opening deselects");
  const area = page.getByRole("textbox", { name: "整机程序" });
  assert.equal(await area.inputValue(), JSON.stringify(SAMPLE_KEYBOARD, null, 2));
  await shows(page.locator("#program-line"), "尚未保存程序", "the stored-program line");
  assert.equal(await page.locator("#program-use").isDisabled(), true);
  assert.equal(await page.locator("#program-remove").isDisabled(), true);

  // Files: too large is refused, a small one is read as it is.
  const file = page.locator("#program-file");
  assert.equal(await file.getAttribute("accept"), ".json");
  await file.setInputFiles({ name: "big.json", mimeType: "application/json", buffer: Buffer.alloc(131073, 32) });
  await toastShows(page, "请使用小于 128 KB 的程序");
  assert.equal(await area.inputValue(), JSON.stringify(SAMPLE_KEYBOARD, null, 2));
  const mine = JSON.stringify({ version: 2, kind: "keyboard", name: "我的", events: { "top1.up": [{ key: "Esc" }] } });
  await file.setInputFiles({ name: "mine.json", mimeType: "application/json", buffer: Buffer.from(mine) });
  await until(async () => (await area.inputValue()) === mine, "the file's text in the text area");

  await area.fill('{"version":2,"kind":"keyboard","name":"空","events":{}}');
  await page.click("#program-save");
  await toastShows(page, "events 应包含至少一个有效的 Corvane 物理操作");
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, "program-dialog-1240x810.png") });
  await page.click("#program-sample");
  assert.equal(await area.inputValue(), JSON.stringify(SAMPLE_KEYBOARD, null, 2));
  await page.click("#program-save");
  await toastShows(page, "程序已检查并保存");
  await shows(page.locator("#program-line"), "复制并查找 · 1 项操作 · 已停用", "the stored-program line");

  await page.click("#program-use");
  await shows(page.locator("#program-use"), "停用", "the use button");
  await shows(page.locator("#program-line"), "复制并查找 · 1 项操作 · 已启用", "the stored-program line");
  await shows(page.locator("#activity"), "整机程序 · 复制并查找", "the activity");
  await shows(page.locator("#notice"), "整机程序正在接管键盘。暂停后可使用下方布局。", "the notice");
  assert.deepEqual(s.commands("use"), [{ using: true }]);
  await page.click("#program-use");
  await shows(page.locator("#program-use"), "启用", "the use button");
  assert.deepEqual(s.commands("use").at(-1), { using: false });

  await page.click("#program-prompt");
  await toastShows(page, "已复制提示词");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), PROMPT);

  await page.click("#program-remove");
  await shows(page.locator("#program-line"), "尚未保存程序", "the stored-program line");
  assert.equal((await s.svc.api("state")).program, null);
  clean(s);
});

// The clipboard refuses; copying the selection then succeeds, fails, or throws.
const COPY_FALLBACKS = [
  ["copied", "已复制提示词"],
  ["refused", "请手动复制选中的文字"],
  ["throws", "请手动复制选中的文字"],
];

test("prompt copy falls back to a selected text area when the clipboard refuses", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
  });
  await page.click("#open-program");
  for (const [what, message] of COPY_FALLBACKS) {
    await page.evaluate((outcome) => {
      document.execCommand = () => {
        if (outcome === "throws") throw new Error("no selection to copy");
        return outcome === "copied";
      };
    }, what);
    await page.evaluate(() => document.querySelector("#toast").replaceChildren());
    await page.click("#program-prompt");
    await toastShows(page, message);
    const area = await page.evaluate(() => {
      const node = document.querySelector(".prompt-copy");
      return node && {
        dialog: node.closest("dialog")?.id,
        focused: document.activeElement === node,
        selected: node.value.slice(node.selectionStart, node.selectionEnd),
      };
    });
    if (message === "已复制提示词") assert.equal(area, null, `${what}: the helper text area is removed`);
    else assert.deepEqual(area, { dialog: "program-dialog", focused: true, selected: PROMPT }, what);
  }
  clean(s);
});

test("settings: connection, following, send mode, aliases, capture", async (t) => {
  const s = await openPage(t, { allow: [/status of 400/] });
  const { page } = s;
  await page.getByRole("button", { name: "豆包" }).click();
  await page.click("#open-settings");
  assert.equal(await page.locator("#alias-profile").inputValue(), "doubao", "the profile choice follows the view");
  await shows(page.locator("#permission-line"), "Windows 助手随当前登录用户运行。", "the permission line");
  assert.equal(await page.locator("#open-permissions").isHidden(), true, "no accessibility button on Windows");
  assert.equal(await page.locator('#send-mode option[value="primary_enter"]').textContent(), "Ctrl + Enter 发送");

  await page.locator("#connection").selectOption("bt");
  await sent(s, "connection", 1);
  assert.deepEqual(s.commands("connection"), [{ bluetooth: true }]);
  await until(async () => (await s.svc.api("state")).bluetooth === true, "bluetooth stored");
  await shows(page.locator("#status"), "模拟 · Corvane 已连接 · 蓝牙", "the status over Bluetooth");
  await page.locator("#connection").selectOption("auto");
  await shows(page.locator("#status"), "模拟 · Corvane 已连接 · USB", "the status over USB");

  await page.getByLabel("跟随应用切换布局与执行程序").uncheck();
  await shows(page.locator("#activity"), "跟随已暂停", "the activity");
  assert.deepEqual(s.commands("enable"), [{ enabled: false }]);
  await page.getByLabel("跟随应用切换布局与执行程序").check();
  await shows(page.locator("#activity"), "当前应用 · 日常办公", "the activity");

  await page.locator("#send-mode").selectOption("enter");
  await sent(s, "send", 1);
  await until(async () => (await s.svc.api("state")).send === "enter", "send mode stored");
  await page.locator("#settings-dialog").getByRole("button", { name: "关闭" }).click();
  await page.getByRole("button", { name: "千问" }).click();
  await until(async () => (await face(page, "enter")).hint === "Enter", "千问's send key hint");
  assert.equal((await face(page, "middle6")).hint, "Ctrl+Enter");
  await page.click("#open-settings");
  assert.equal(await page.locator("#alias-profile").inputValue(), "qianwen");

  // Aliases.
  await page.locator("#alias-profile").selectOption("kimi");
  await page.locator("#alias-name").fill(" Claude.exe ");
  await page.click("#alias-add");
  await shows(page.locator("#aliases li .alias-text"), "claude → Kimi Work", "the association");
  assert.equal(await page.locator("#alias-name").inputValue(), "", "the input is emptied");
  assert.deepEqual(s.commands("alias"), [{ name: " Claude.exe ", profile: "kimi" }]);
  await page.locator("#alias-name").fill("msedge");
  await page.click("#alias-add");
  await toastShows(page, "请填写独立客户端的程序名");
  assert.equal(await page.locator("#alias-name").inputValue(), "msedge", "a refused name stays");
  await page.getByRole("button", { name: "解除" }).click();
  await until(async () => (await page.locator("#aliases li").count()) === 0, "the association removed");
  assert.deepEqual(s.commands("alias").at(-1), { name: "claude", remove: true });

  // Capture.
  await page.click("#capture");
  await shows(page.locator("#capture"), "取消识别", "the capture button");
  await shows(page.locator("#notice"), "请切到目标桌面客户端…", "the notice");
  await page.click("#capture");
  await shows(page.locator("#capture"), "切换并识别", "the capture button");
  assert.deepEqual(s.commands("capture"), [
    { profile: "kimi", cancel: false },
    { profile: "kimi", cancel: true },
  ]);
  assert.equal(await page.locator("#notice").isHidden(), true);
  clean(s);
});

test("reset asks first; engine errors show Corvane; the page notices the service is gone", async (t) => {
  const s = await openPage(t, { allow: [] });
  const { page } = s;
  await s.svc.api("bind", { profile: "office", key: "top1", action: "key:F5" });
  await until(async () => (await face(page, "top1")).label === "F5", "the binding drawn");

  await page.click("#open-reset");
  await shows(page.locator("#reset-title"), "恢复默认键位？", "the confirmation");
  assert.equal(await page.locator("#reset-dialog .close").count(), 0, "no close button on the confirmation");
  await page.click("#reset-cancel");
  assert.equal(await page.locator("#reset-dialog").isVisible(), false);
  assert.equal(s.commands("reset").length, 0);
  await page.click("#open-reset");
  await page.click("#reset-confirm");
  await until(async () => !(await page.locator("#reset-dialog").isVisible()), "the confirmation to close");
  assert.deepEqual(s.commands("reset"), [{ confirm: true }]);
  await until(async () => (await face(page, "top1")).label === "取消", "top1 back to its default");
  assert.equal((await face(page, "top1")).hint, "Esc");

  // A keypad failure as the engine words it.
  await page.route("**/api/state", async (route) => {
    const answer = await route.fetch();
    const snapshot = await answer.json();
    await route.fulfill({ response: answer, json: { ...snapshot, error: "RM40 未连接。请检查 RM40。" } });
  });
  await shows(page.locator("#notice"), "Corvane 未连接。请检查 Corvane。", "the notice");
  await page.unroute("**/api/state");

  // A failed poll, then a good one again.
  s.allow(/ERR_FAILED|ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET/);
  await page.route("**/api/state", (route) => route.abort(), { times: 1 });
  await shows(page.locator("#status"), "助手已断开", "the status");
  await shows(page.locator("#status"), "模拟 · Corvane 已连接 · USB", "the status after the next poll");
  assert.equal(await page.locator("#status-box.online").count(), 1);

  await s.svc.stop();
  await shows(page.locator("#status"), "助手已断开", "the status");
  assert.equal(await page.locator("#status-box.online").count(), 0);
  clean(s);
});

test("focus reports: sent while the engine needs them, never in simulation", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  // In simulation the engine ignores them, so after the first snapshot the page sends none.
  const from = s.calls.length;
  await until(() => s.calls.slice(from).filter((c) => c.op === "state" && c.at === "done").length >= 3, "3 polls");
  assert.equal(s.calls.slice(from).filter((c) => c.op === "focus").length, 0);

  // The same service seen as a real one: the page reports its focus every 1.1 s and on changes.
  await page.route("**/api/state", async (route) => {
    const answer = await route.fetch();
    await route.fulfill({ response: answer, json: { ...(await answer.json()), simulated: false } });
  });
  await until(() => page.evaluate(() => state.snapshot.simulated === false), "a real-looking snapshot");
  assert.equal(await page.evaluate(() => document.hasFocus()), true);
  await sent(s, "focus", 1);
  assert.deepEqual(s.commands("focus").at(-1), { active: true });
  const before = s.commands("focus").length;
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await sent(s, "focus", before + 1);

  // A real loss of focus: another window comes to the front, then this one again.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
  const other = await page.context().newPage();
  await other.bringToFront();
  await until(() => s.commands("focus").some((body) => body.active === false), "a report of the lost focus");
  assert.equal(await page.evaluate(() => document.hasFocus()), false);
  const away = s.commands("focus").length;
  await page.bringToFront();
  await until(() => s.commands("focus").slice(away).some((body) => body.active === true), "a report of the focus back");
  await other.close();
  clean(s);
});

test("on macOS: badge, accessibility button and line, Cmd texts, key-face symbols, typed Cmd", async (t) => {
  // The simulated engine here speaks for Windows; its answers are shown to the page as from a Mac.
  const asMac = async (page) => {
    await page.route("**/api/*", async (route) => {
      const answer = await route.fetch();
      const snapshot = await answer.json();
      await route.fulfill({ response: answer, json: { ...snapshot, mac: true, permission: false } });
    });
  };
  const s = await openPage(t, { before: asMac });
  const { page } = s;
  await shows(page.locator("#badge"), "macOS", "the badge");
  await shows(page.locator("#notice"), "请在设置中开启辅助功能，以执行客户端动作。", "the notice");
  assert.deepEqual(await face(page, "top4"), { label: "框选截图", hint: "Win+⇧S" });
  assert.deepEqual(await face(page, "middle1"), { label: "撤销", hint: "⌃Z" });
  assert.equal(await key(page, "middle1").getAttribute("aria-label"), "中排第 1 键 · 撤销 · Ctrl+Z");

  await key(page, "top1").click();
  await page.keyboard.press("Meta+Alt+KeyK");
  await sent(s, "bind", 1);
  assert.deepEqual(s.commands("bind")[0], { profile: "office", key: "top1", action: "key:Cmd+Option+K" });

  await page.click("#open-settings");
  assert.equal(await page.locator("#open-permissions").isVisible(), true);
  assert.equal(await text(page.locator("#permission-line")), "请开启辅助功能后再使用应用快捷键。");
  assert.equal(await page.locator('#send-mode option[value="primary_enter"]').textContent(), "Cmd + Enter 发送");
  await page.click("#open-permissions");
  await sent(s, "permissions", 1);
  assert.deepEqual(s.commands("permissions"), [{}]);
  clean(s);
});

test("stored programs reopen as stored, not as the samples", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  const mine = {
    version: 1,
    app: "gemini",
    control: "top6",
    name: "我的程序",
    steps: [{ key: "Primary+Shift+L" }, { wait_ms: 250 }, { key: "Enter" }],
  };
  await s.svc.api("macro", { profile: "gemini", key: "top6", text: JSON.stringify(mine) });
  const board = {
    version: 2,
    kind: "keyboard",
    name: "我的整机",
    events: { middle2: [{ key: "Primary+Z" }], "copy.up": [{ wait_ms: 20 }, { key: "Esc" }] },
  };
  await s.svc.api("program", { text: JSON.stringify(board) });
  const stored = await s.svc.api("state");
  assert.equal(stored.macros["gemini.top6"].name, "我的程序");
  assert.equal(stored.program.name, "我的整机");

  await page.getByRole("button", { name: "Google Gemini" }).click();
  await faceShows(page, "top6", { label: "我的程序", hint: "单键程序" });
  const area = page.getByRole("textbox", { name: "单键程序" });
  await key(page, "top6").click();
  await page.click("#open-macro");
  assert.equal(await area.inputValue(), JSON.stringify(stored.macros["gemini.top6"], null, 2));
  await page.locator("#macro-dialog").getByRole("button", { name: "关闭" }).click();
  // A key of the same profile without a program still starts from the sample.
  await key(page, "top5").click();
  await page.click("#open-macro");
  assert.equal(await area.inputValue(), SAMPLE_SINGLE("gemini", "top5"));
  await page.locator("#macro-dialog").getByRole("button", { name: "关闭" }).click();

  const program = page.getByRole("textbox", { name: "整机程序" });
  await page.click("#open-program");
  assert.equal(await program.inputValue(), JSON.stringify(stored.program, null, 2));
  await page.click("#program-sample");
  assert.equal(await program.inputValue(), JSON.stringify(SAMPLE_KEYBOARD, null, 2));
  await page.locator("#program-dialog").getByRole("button", { name: "关闭" }).click();
  await page.click("#open-program");
  assert.equal(await program.inputValue(), JSON.stringify(stored.program, null, 2), "the sample was not saved");
  clean(s);
});

// Snapshot members laid over the simulated engine's, and the texts the page derives from them.
const TEXTS_BY_SNAPSHOT = [
  [{}, "模拟 · Corvane 已连接 · USB", true, "当前应用 · 日常办公", "", "已自动保存"],
  [{ simulated: false, transport: "2.4G" }, "Corvane 已连接 · 2.4G", true, "当前应用 · 日常办公", "", "已自动保存"],
  [{ transport: "蓝牙" }, "模拟 · Corvane 已连接 · 蓝牙", true, "当前应用 · 日常办公", "", "已自动保存"],
  [
    { connected: false, transport: "" },
    "模拟 · 等待连接 Corvane",
    false,
    "当前应用 · 日常办公",
    "用 USB 数据线连接 Corvane，离线编辑的办公键位会在连接后自动同步。",
    "已自动保存",
  ],
  [
    { simulated: false, connected: false, transport: "" },
    "等待连接 Corvane",
    false,
    "当前应用 · 日常办公",
    "用 USB 数据线连接 Corvane，离线编辑的办公键位会在连接后自动同步。",
    "已自动保存",
  ],
  [{ live: false }, null, true, null, "当前固件仅支持办公改键。应用跟随需要 Corvane 新版主控。", null],
  [{ live: false, permission: false }, null, true, null, "当前固件仅支持办公改键。应用跟随需要 Corvane 新版主控。", null],
  [{ permission: false }, null, true, null, "请在设置中开启辅助功能，以执行客户端动作。", null],
  [{ error: "RM40 写入失败，请重新插拔 RM40。", connected: false, live: false }, null, false, null, "Corvane 写入失败，请重新插拔 Corvane。", null],
  [{ capture: true, error: "RM40 写入失败。" }, null, true, null, "请切到目标桌面客户端…", null],
  [
    { using: true, program: { name: "复制并查找", events: {} }, capture: true, connected: false },
    null,
    false,
    "整机程序 · 复制并查找",
    "整机程序正在接管键盘。暂停后可使用下方布局。",
    null,
  ],
  [{ using: true, enabled: false, program: { name: "复制并查找", events: {} } }, null, true, "跟随已暂停", "", null],
  [{ enabled: false }, null, true, "跟随已暂停", "", null],
  [{ active: "claude" }, null, true, "当前应用 · Claude", "", null],
  [{ pending: ["top1"] }, null, true, null, "", "正在同步键位…"],
  [{ pending: ["top1", "copy"], connected: false }, "模拟 · 等待连接 Corvane", false, null, null, "待连接同步"],
  [{ pending: [], last: "已保存到此电脑，助手运行时生效" }, null, true, null, "", "已保存到此电脑，助手运行时生效"],
];

test("snapshot members against the status, activity, notice and result texts", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  let over = {};
  await page.route("**/api/state", async (route) => {
    const answer = await route.fetch();
    await route.fulfill({ response: answer, json: { ...(await answer.json()), last: "已自动保存", ...over } });
  });
  const read = () =>
    page.evaluate(() => ({
      status: document.querySelector("#status").textContent,
      online: document.querySelector("#status-box").classList.contains("online"),
      activity: document.querySelector("#activity").textContent,
      notice: document.querySelector("#notice").hidden ? "" : document.querySelector("#notice").textContent,
      result: document.querySelector("#result").textContent,
    }));
  for (const [members, status, online, activity, notice, result] of TEXTS_BY_SNAPSHOT) {
    over = members;
    const want = { status, online, activity, notice, result };
    const matches = (now) => Object.entries(want).every(([name, value]) => value === null || now[name] === value);
    const last = await until(async () => {
      const now = await read();
      return matches(now) && now;
    }, JSON.stringify(members)).catch(async () => read());
    for (const [name, value] of Object.entries(want)) {
      if (value !== null) assert.equal(last[name], value, `${name} for ${JSON.stringify(members)}`);
    }
  }
  clean(s);
});

// The page's timers on a clock of the test's own: it runs while the page loads, then stands
// still and moves only by `runFor`.
const CLOCK_START = new Date("2026-03-02T09:00:00Z").getTime();
const ownClock = (page) => page.clock.install({ time: CLOCK_START });
const stopClock = (page) => page.clock.pauseAt(CLOCK_START + 60_000);

test("a poll that has not returned holds back the next", async (t) => {
  const s = await openPage(t, { before: ownClock });
  const { page } = s;
  await stopClock(page);
  // Start from a page with no poll out.
  const out = (at) => s.calls.filter((c) => c.op === "state" && c.at === at).length;
  await until(() => out("sent") === out("done"), "the polls before to return");
  let release;
  const gate = new Promise((done) => (release = done));
  let holding = true;
  await page.route("**/api/state", async (route) => {
    if (holding) {
      holding = false;
      await gate;
    }
    await route.continue();
  });
  const from = s.calls.length;
  const polls = (at) => s.calls.slice(from).filter((c) => c.op === "state" && c.at === at).length;
  await page.clock.runFor(700);
  await until(() => polls("sent") === 1, "the held poll");
  await page.clock.runFor(4 * 700);
  release();
  await until(() => polls("done") >= 1, "the held poll's answer");
  await page.clock.runFor(700);
  await until(() => polls("sent") >= 2, "the next poll");
  assert.equal(polls("sent"), 2, "no poll while the held one was out");
  clean(s);
});

// Replies that are errors without a text of their own.
const UNTOLD_FAILURES = [
  [500, "application/json", "{}", "服务不可用"],
  [503, "text/plain", "Service Unavailable", "服务不可用"],
  [400, "application/json", '{"error":""}', "服务不可用"],
  [400, "application/json", '{"error":"按键不存在"}', "按键不存在"],
];

test("a command's failure without a text of its own shows 服务不可用", async (t) => {
  const s = await openPage(t, { allow: [/status of (400|500|503)/] });
  const { page } = s;
  for (const [status, contentType, body, message] of UNTOLD_FAILURES) {
    await page.route("**/api/bind", (route) => route.fulfill({ status, contentType, body }), { times: 1 });
    await page.evaluate(() => document.querySelector("#toast").replaceChildren());
    await key(page, "top1").click();
    await page.locator("#picker").selectOption("think_deep");
    await toastShows(page, message);
  }
  assert.equal((await s.svc.api("state")).layouts.office.top1, "cancel", "nothing reached the engine");
  clean(s);
});

test("the toast stays 3.2 s, restarts with a new message, and 设置 hides it", async (t) => {
  const s = await openPage(t, { allow: [/status of 400/], before: ownClock });
  const { page } = s;
  await stopClock(page);
  const toastBox = page.locator("#toast");
  const pick = async (control) => {
    await key(page, control).click();
    await page.locator("#picker").selectOption("think_deep");
    await toastShows(page, "已保存到此电脑，助手运行时生效");
  };

  await pick("top1");
  await page.clock.runFor(3100);
  assert.equal(await toastBox.isVisible(), true, "shown until 3.2 s");
  await page.clock.runFor(200);
  assert.equal(await toastBox.isVisible(), false, "gone after 3.2 s");

  // A second message 2 s after the first gets its own 3.2 s.
  await pick("top2");
  await page.clock.runFor(2000);
  await key(page, "top3").click();
  await page.click("#enter-shortcut");
  await page.locator("#shortcut-input").fill("Ctrl+Nope");
  await page.click("#shortcut-ok");
  await toastShows(page, "未知按键 nope");
  await page.clock.runFor(1500);
  assert.equal(await toastBox.isVisible(), true, "the first message's time does not end the second");
  await page.clock.runFor(1600);
  assert.equal(await toastBox.isVisible(), true, "shown until 3.2 s after the second message");
  await page.clock.runFor(200);
  assert.equal(await toastBox.isVisible(), false);

  await pick("top4");
  await page.click("#open-settings");
  assert.equal(await toastBox.isVisible(), false, "设置 hides the toast at once");
  clean(s);
});
