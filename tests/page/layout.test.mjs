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

test("at 400, 780 and 1240 px nothing runs off, sticks out or cuts its text without a title", async (t) => {
  const s = await openPage(t, { width: 400, height: 810 });
  const { page } = s;
  await fillWithLongNames(s.svc);
  await until(async () => (await page.locator("#activity").textContent()) === `整机程序 · ${LONG_WORD}`, "the program's name");
  mkdirSync(artefacts, { recursive: true });

  for (const width of [400, 780, 1240]) {
    await page.setViewportSize({ width, height: 810 });
    await page.mouse.move(0, 0);
    await key(page, "top5").click();
    await noFaults(page, `main page at ${width} px`);
    await headerApart(page);
    assert.equal(await page.locator("#status").textContent(), "模拟 · Corvane 已连接 · USB");
    await page.screenshot({ path: join(artefacts, `long-names-${width}.png`) });
    for (const [opener, dialog] of [
      ["#open-program", "#program-dialog"],
      ["#open-settings", "#settings-dialog"],
    ]) {
      await page.click(opener);
      await noFaults(page, `${dialog} at ${width} px`);
      if (width === 400) await page.screenshot({ path: join(artefacts, `${dialog.slice(1)}-400.png`) });
      await page.locator(dialog).getByRole("button", { name: "关闭" }).click();
    }
  }

  // Each cut face still names its whole text in the title.
  for (const control of ["top2", "top5", "top3"]) {
    const title = await key(page, control).getAttribute("title");
    const label = await key(page, control).locator(".key-label").textContent();
    assert.ok(title.includes(` · ${label} · `), `${control}: ${title}`);
  }
  assert.deepEqual(s.problems, []);
});
