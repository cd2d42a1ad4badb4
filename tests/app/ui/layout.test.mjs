// The page's layout at the app window's size and on narrow windows, and its use from the keyboard.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { openPage, closeBrowser, until, key, artefacts } from "./harness.mjs";

after(closeBrowser);

// Names at the 40-character limit: ideographs, and Latin letters with no place to break.
const WIDE_NAME = "一二三四五六七八九十".repeat(4);
const LONG_WORD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

const single = (app, control, name) =>
  JSON.stringify({ version: 1, app, control, name, steps: [{ key: "Primary+A" }] });

// Long texts wherever the page shows a name: key faces, the knob, the dial row, the activity,
// the stored-program line, the edit panel and an association.
async function fillWithLongNames(svc) {
  for (const [control, name] of [
    ["top2", WIDE_NAME],
    ["top5", LONG_WORD],
    ["dial", WIDE_NAME],
    ["cw", LONG_WORD],
    ["ccw", WIDE_NAME],
  ]) {
    await svc.api("macro", { profile: "office", key: control, text: single("office", control, name) });
  }
  await svc.api("bind", { profile: "office", key: "top3", action: "key:Ctrl+Shift+Alt+PageDown" });
  await svc.api("bind", { profile: "office", key: "middle2", action: "key:Win+Ctrl+Shift+Backspace" });
  await svc.api("program", {
    text: JSON.stringify({ version: 2, kind: "keyboard", name: LONG_WORD, events: { top1: [{ key: "Esc" }] } }),
  });
  await svc.api("use", { using: true });
  await svc.api("alias", { name: `${"x".repeat(60)}.exe`, profile: "claude" });
}

// Every shown element that runs off the window, sticks out of an ancestor that clips it, or cuts
// its own text short. Text may end in an ellipsis only where a title nearby carries all of it.
// Only the sidebar strip scrolls sideways; other scrolling boxes scroll only down.
function layoutFaults() {
  const faults = [];
  const width = document.documentElement.clientWidth;
  const name = (node) =>
    node.id
      ? `#${node.id}`
      : `${node.tagName.toLowerCase()}${[...node.classList].map((c) => `.${c}`).join("")}` +
        (node.dataset.control ? `[${node.dataset.control}]` : "");
  const scrolls = (style) => /auto|scroll/.test(style.overflowX + style.overflowY);
  const clips = (style) => style.overflowX !== "visible" || style.overflowY !== "visible";
  const ownText = (node) =>
    [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim());
  for (const node of document.querySelectorAll("body *")) {
    if (!node.checkVisibility() || node.closest("select, textarea, input, #views")) continue;
    const box = node.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < -1 || box.right > width + 1) {
      faults.push(`${name(node)} runs off the window (${Math.round(box.left)}..${Math.round(box.right)})`);
    }
    for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (!clips(style)) continue;
      const outer = up.getBoundingClientRect();
      const sideways = box.left < outer.left - 1 || box.right > outer.right + 1;
      const down = box.top < outer.top - 1 || box.bottom > outer.bottom + 1;
      if (sideways || (down && !scrolls(style))) faults.push(`${name(node)} sticks out of ${name(up)}`);
      break;
    }
    const style = getComputedStyle(node);
    if (!ownText(node) && !node.matches(".key-label, .key-hint, .dial-label")) continue;
    if (style.display === "inline") continue;
    const sideways = node.scrollWidth > node.clientWidth + 1;
    const cut = sideways || (node.scrollHeight > node.clientHeight + 1 && !scrolls(style));
    if (!cut) continue;
    const ellipsis = style.textOverflow === "ellipsis" || style.webkitLineClamp !== "none";
    const titled = node.closest("[title]")?.title.includes(node.textContent.trim());
    if (!clips(style)) faults.push(`${name(node)} spills its text "${node.textContent}"`);
    else if (!ellipsis || !titled) faults.push(`${name(node)} cuts "${node.textContent}" short`);
  }
  return faults;
}

async function noFaults(page, where) {
  assert.deepEqual(await page.evaluate(layoutFaults), [], where);
}

// Nothing of the header may sit on anything else in it.
async function headerApart(page) {
  const parts = ["#status-box .dot", "#status", ".wordmark", ".brand-mark", ".top-actions"];
  const boxes = await Promise.all(parts.map((part) => page.locator(part).boundingBox()));
  const header = await page.locator(".top").boundingBox();
  boxes.forEach((box, i) => {
    assert.ok(box.width > 0 && box.height > 0, `${parts[i]} is shown`);
    assert.ok(box.y >= header.y - 0.5 && box.y + box.height <= header.y + header.height + 0.5, `${parts[i]} in the header`);
    boxes.forEach((other, j) => {
      const apart = box.x + box.width <= other.x + 0.5 || other.x + other.width <= box.x + 0.5 ||
        box.y + box.height <= other.y + 0.5 || other.y + other.height <= box.y + 0.5;
      if (i < j) assert.ok(apart, `${parts[i]} overlaps ${parts[j]}`);
    });
  });
}

test("at 400, 640, 780 and 1240 px nothing runs off, sticks out or cuts its text without a title", async (t) => {
  const s = await openPage(t, { width: 400, height: 810, allow: [/status of 400/] });
  const { page } = s;
  await fillWithLongNames(s.svc);
  await until(async () => (await page.locator("#activity").textContent()) === `整机程序 · ${LONG_WORD}`, "the program's name");
  mkdirSync(artefacts, { recursive: true });

  for (const width of [400, 640, 780, 1240]) {
    await page.setViewportSize({ width, height: 810 });
    await page.mouse.move(0, 0);
    await key(page, "top5").click();
    await noFaults(page, `main page at ${width} px`);
    await headerApart(page);
    assert.equal(await page.locator("#status").textContent(), "模拟 · Corvane 已连接 · USB");
    await page.screenshot({ path: join(artefacts, `long-names-${width}.png`) });
    // The single-key dialog first: it needs the selection that the others drop.
    for (const [opener, dialog, closer] of [
      ["#open-macro", "#macro-dialog", "关闭"],
      ["#enter-shortcut", "#shortcut-dialog", "关闭"],
      ["#open-program", "#program-dialog", "关闭"],
      ["#open-settings", "#settings-dialog", "关闭"],
      ["#open-reset", "#reset-dialog", "取消"],
    ]) {
      await page.click(opener);
      await noFaults(page, `${dialog} at ${width} px`);
      if (width === 400) await page.screenshot({ path: join(artefacts, `${dialog.slice(1)}-400.png`) });
      await page.locator(dialog).getByRole("button", { name: closer, exact: true }).click();
      if (dialog === "#shortcut-dialog") await key(page, "top5").click();
    }
  }

  // Engine texts can hold a path or a typed name with no place to break: the notice, the result
  // and the toast wrap them.
  const path = `C:\\Users\\${"someone".repeat(6)}\\AppData\\Roaming\\Corvane\\layouts.json`;
  await page.route("**/api/state", async (route) => {
    const answer = await route.fetch();
    const snapshot = await answer.json();
    await route.fulfill({ response: answer, json: { ...snapshot, using: false, error: `无法写入 ${path}`, last: path } });
  });
  await page.setViewportSize({ width: 400, height: 810 });
  await until(async () => (await page.locator("#notice").textContent()) === `无法写入 ${path}`, "the long notice");
  await key(page, "top6").click();
  await page.click("#enter-shortcut");
  await page.locator("#shortcut-input").fill(`Ctrl+${"Q".repeat(80)}`);
  await page.click("#shortcut-ok");
  await until(async () => (await page.locator("#toast").textContent()).includes("q".repeat(80)), "the long toast");
  await noFaults(page, "long engine texts at 400 px");
  await page.screenshot({ path: join(artefacts, "long-texts-400.png") });

  // Each cut face still names its whole text in the title.
  for (const control of ["top2", "top5", "top3"]) {
    const title = await key(page, control).getAttribute("title");
    const label = await key(page, control).locator(".key-label").textContent();
    assert.ok(title.includes(` · ${label} · `), `${control}: ${title}`);
  }
  assert.deepEqual(s.problems, []);
});

// Pixels of a region around `locator` (its outline included), decoded in a blank page of the
// same browser so that the page under test keeps its focus and its policy.
async function pixels(page, locator) {
  const box = await until(() => locator.boundingBox(), "the element drawn");
  const margin = 7;
  const shot = await page.screenshot({
    clip: { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin },
  });
  const blank = await page.context().newPage();
  try {
    return await blank.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return Array.from(context.getImageData(0, 0, image.width, image.height).data);
    }, shot.toString("base64"));
  } finally {
    await blank.close();
  }
}

// How many pixels are near the selection ring's colour #ff784e.
function ringPixels(rgba) {
  let count = 0;
  for (let i = 0; i < rgba.length; i += 4) {
    if (Math.abs(rgba[i] - 0xff) < 28 && Math.abs(rgba[i + 1] - 0x78) < 28 && Math.abs(rgba[i + 2] - 0x4e) < 28) count += 1;
  }
  return count;
}

const differing = (a, b) => a.filter((value, i) => Math.abs(value - b[i]) > 40).length;

test("keyboard: the focus survives rebuilds and looks unlike the selection", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  const focused = () =>
    page.evaluate(() => {
      const node = document.activeElement;
      return node.closest("#board") ? node.dataset.control : node.id || node.tagName;
    });

  // Selecting from the keyboard rebuilds the keypad; the focus stays on the same control.
  await key(page, "top2").focus();
  await page.keyboard.press("Enter");
  await until(async () => (await key(page, "top2").getAttribute("aria-pressed")) === "true", "top2 selected");
  assert.equal(await focused(), "top2", "after selecting");
  await page.keyboard.press("Control+KeyB");
  await until(async () => (await key(page, "top2").locator(".key-label").textContent()) === "Ctrl+B", "the bind drawn");
  assert.equal(await focused(), "top2", "after binding");
  // A change made elsewhere arrives with a poll and rebuilds the keypad again.
  await s.svc.api("bind", { profile: "office", key: "top2", action: "key:F6" });
  await until(async () => (await key(page, "top2").locator(".key-label").textContent()) === "F6", "the poll drawn");
  assert.equal(await focused(), "top2", "after a poll's rebuild");
  // Picking in the edit panel hides it; the focus goes back to the key it edited.
  await page.keyboard.press("Enter");
  await page.locator("#picker").focus();
  await page.locator("#picker").selectOption("copy");
  await until(async () => page.locator("#edit-panel").isHidden(), "the panel hidden");
  assert.equal(await focused(), "top2", "after picking");
  // The same on the dial row, whose buttons stay in place.
  await page.locator("#dial-left").focus();
  await page.keyboard.press("Enter");
  await until(async () => (await page.locator("#dial-left").getAttribute("aria-pressed")) === "true", "ccw selected");
  assert.equal(await focused(), "dial-left");

  // Looks: a key with the keyboard focus, the same key selected without it, and left alone.
  await page.click("#done");
  await page.mouse.move(0, 0);
  await key(page, "top1").focus();
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "top2");
  assert.equal(await key(page, "top2").evaluate((node) => node.matches(":focus-visible")), true);
  const focusLook = await pixels(page, key(page, "top2"));
  await page.evaluate(() => document.activeElement.blur());
  const plain = await pixels(page, key(page, "top2"));
  await key(page, "top2").click();
  await page.evaluate(() => document.activeElement.blur());
  await page.mouse.move(0, 0);
  const selectedLook = await pixels(page, key(page, "top2"));
  assert.ok(differing(focusLook, plain) > 40, "the focus shows");
  assert.ok(ringPixels(selectedLook) > 100, `the selection ring shows (${ringPixels(selectedLook)} pixels)`);
  assert.equal(ringPixels(focusLook), 0, "the focus is not drawn in the selection's colour");
  assert.equal(ringPixels(plain), 0);
  assert.deepEqual(s.problems, []);
});

// Control names of the dial row, both layers.
const DIAL_ROW = [
  ["#layer-1", "#dial-left", "ccw", "第 1 档左转"],
  ["#layer-1", "#dial-press", "dial", "旋钮按下"],
  ["#layer-1", "#dial-right", "cw", "第 1 档右转"],
  ["#layer-2", "#dial-left", "zoom_ccw", "第 2 档左转"],
  ["#layer-2", "#dial-right", "zoom_cw", "第 2 档右转"],
];

test("dial-row buttons are named as keypad buttons are: name · label · hint", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  const snapshot = await s.svc.api("state");
  for (const [layer, id, control, name] of DIAL_ROW) {
    await page.click(layer);
    const label = snapshot.actions[snapshot.layouts.office[control]];
    const full = `${name} · ${label} · ${snapshot.hints.office[control]}`;
    assert.equal(await page.locator(id).getAttribute("data-control"), control);
    const named = page.locator(".dial-buttons").getByRole("button", { name: full, exact: true });
    assert.equal(await named.getAttribute("id"), id.slice(1), full);
    assert.equal(await page.locator(id).getAttribute("title"), full);
  }
  assert.deepEqual(s.problems, []);
});

test("整机编程: save, use, remove, then the stored-program line, in reading order", async (t) => {
  const s = await openPage(t);
  const { page } = s;
  await page.click("#open-program");
  const row = page.locator("#program-dialog .dialog-actions > *");
  assert.deepEqual(await row.evaluateAll((nodes) => nodes.map((node) => node.textContent)), [
    "检查并保存",
    "启用",
    "移除",
    "尚未保存程序",
  ]);
  const lefts = await row.evaluateAll((nodes) => nodes.map((node) => node.getBoundingClientRect().left));
  assert.ok(lefts[0] < lefts[1] && lefts[1] < lefts[2] && lefts[2] < lefts[3], `left to right: ${lefts}`);
  assert.deepEqual(s.problems, []);
});
