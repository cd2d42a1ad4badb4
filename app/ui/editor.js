// Settings editor: polls the engine's snapshot, draws the keypad of one profile and sends every
// change as one API command. It keeps nothing of its own beyond the page's lifetime.
"use strict";

const POLL_MS = 700;
const FOCUS_MS = 1100;
const TOAST_MS = 3200;
const FILE_LIMIT = 131072;
// A layout file travels whole in one request, whose body the service takes up to 512 KiB.
const LAYOUTS_LIMIT = 524288;
const LAYOUTS_NAME = "corvane-layouts.json";

const CONTROL_NAMES = {
  dial: "旋钮按下",
  ccw: "第 1 档左转",
  cw: "第 1 档右转",
  zoom_ccw: "第 2 档左转",
  zoom_cw: "第 2 档右转",
  copy: "中排最右",
  paste: "下排最右",
  dictate: "左长键",
  enter: "右长键",
};

// Physical key names that the shortcut grammar spells differently.
const KEY_NAMES = {
  Escape: "Esc",
  BracketLeft: "[",
  BracketRight: "]",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Backslash: "\\",
  Backquote: "`",
  Equal: "=",
  Minus: "-",
};
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock", "Fn"]);
const MAC_SYMBOLS = [["Cmd+", "⌘"], ["Ctrl+", "⌃"], ["Option+", "⌥"], ["Shift+", "⇧"]];

const DIAL_LAYERS = { 1: ["ccw", "cw"], 2: ["zoom_ccw", "zoom_cw"] };
const KEY_COLOURS = {
  middle1: "coral",
  middle2: "aqua",
  middle3: "aqua",
  middle4: "aqua",
  middle5: "aqua",
  middle6: "aqua",
  dictate: "ivory",
  enter: "ivory",
  paste: "ivory",
};

const STEP_FORMS = [
  '{"key":"Primary+C"}',
  '{"wait_ms":100}',
  '{"repeat":2,"steps":[...]}',
  '{"mac":[...],"windows":[...]}',
];

const state = {
  token: location.hash.slice(1),
  snapshot: null,
  view: "auto",
  selected: null,
  layer: 1,
  lastDrawn: null,
  busy: false,
  queued: 0,
  polling: false,
  built: false,
};

const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function symbol(text) {
  const node = element("span", "view-symbol", text);
  node.setAttribute("aria-hidden", "true");
  return node;
}

// ---- API ---------------------------------------------------------------------------------------

// body: an object, or its JSON text as it is to be sent. raw: a successful reply is returned as
// the bytes it carries (a Blob), not read as a snapshot.
async function api(op, body, { raw = false } = {}) {
  const init = {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json", "X-Corvane-Token": state.token },
  };
  if (body !== undefined) init.body = typeof body === "string" ? body : JSON.stringify(body);
  const reply = await fetch(`/api/${op}`, init);
  if (raw && reply.ok) return reply.blob();
  let data = null;
  try {
    data = await reply.json();
  } catch {
    data = null;
  }
  if (!reply.ok || !data || typeof data !== "object") {
    throw new Error((data && typeof data.error === "string" && data.error) || "服务不可用");
  }
  return data;
}

function accept(snapshot) {
  if (state.snapshot && state.snapshot.revision > snapshot.revision) return;
  state.snapshot = snapshot;
  render();
}

async function poll() {
  if (state.busy || state.polling) return;
  state.polling = true;
  try {
    accept(await api("state"));
  } catch {
    $("status").textContent = "助手已断开";
    $("status-box").classList.remove("online");
  } finally {
    state.polling = false;
  }
}

// Commands run strictly one after another; polls wait while any is queued or in flight.
let chain = Promise.resolve();

function enqueue(op, body, then) {
  run(async () => {
    const snapshot = await api(op, body);
    accept(snapshot);
    if (then) then(snapshot);
  });
}

// Any task in the command order; its failure is shown like a command's.
function run(task) {
  state.queued += 1;
  state.busy = true;
  chain = chain.then(async () => {
    try {
      await task();
    } catch (error) {
      toast(error.message);
      // The form may show a choice the engine refused: draw it again from the snapshot.
      state.lastDrawn = null;
      if (state.snapshot) render();
    } finally {
      state.queued -= 1;
      if (state.queued === 0) state.busy = false;
    }
  });
}

// The engine treats the page as the front window only while it hears from it.
function reportFocus() {
  const s = state.snapshot;
  if (s && (s.mac || s.simulated)) return;
  api("focus", { active: document.hasFocus() }).catch(() => {});
}

// ---- Texts -------------------------------------------------------------------------------------

function shownProfile() {
  return state.view === "auto" ? state.snapshot.active : state.view;
}

function controlName(control) {
  if (CONTROL_NAMES[control]) return CONTROL_NAMES[control];
  const match = /^(top|middle)(\d)$/.exec(control);
  if (match) return `${match[1] === "top" ? "上排第 " : "中排第 "}${match[2]} 键`;
  return control;
}

function actionOf(control) {
  return state.snapshot.layouts[shownProfile()][control];
}

function label(control) {
  const action = actionOf(control);
  if (typeof action !== "string") return "";
  if (action.startsWith("key:")) return action.slice(4);
  return state.snapshot.actions[action] ?? action;
}

function hint(control) {
  return state.snapshot.hints[shownProfile()]?.[control] ?? "";
}

function faceHint(control) {
  const action = actionOf(control);
  if (typeof action === "string" && action.startsWith("key:")) return "自定义";
  let text = hint(control);
  if (state.snapshot.mac) {
    for (const [word, symbol] of MAC_SYMBOLS) text = text.replaceAll(word, symbol);
  }
  return text;
}

function describe(control) {
  return `${controlName(control)} · ${label(control)} · ${hint(control)}`;
}

function singleSample(profile, control) {
  return {
    version: 1,
    app: profile,
    control,
    name: "全选复制",
    steps: [{ key: "Primary+A" }, { wait_ms: 60 }, { key: "Primary+C" }],
  };
}

function keyboardSample() {
  return {
    version: 2,
    kind: "keyboard",
    name: "复制并查找",
    events: { top3: [{ key: "Primary+C" }, { wait_ms: 100 }, { key: "Primary+F" }, { key: "Primary+V" }] },
  };
}

const pretty = (value) => JSON.stringify(value, null, 2);

function promptText() {
  const rows = state.snapshot.rows.map((row) => row.join(", ")).join(" / ");
  return (
    "请根据我接下来的需求，只返回 Corvane 整机程序 JSON。示例 " +
    JSON.stringify(keyboardSample()) +
    "。键名从左至右、从上至下为 " +
    rows +
    "。dial 为按下旋钮，ccw、cw 是左右转。除转动外，松开事件在键名后加 .up。每步支持 " +
    STEP_FORMS.join("、") +
    "。每个事件展开后不超过32步，Primary 自动对应 Cmd 和 Ctrl。启用后未配置的按键无动作。"
  );
}

// ---- Rendering ---------------------------------------------------------------------------------

function buildOnce(s) {
  const views = $("views");
  const follow = element("button", "view");
  follow.type = "button";
  follow.dataset.view = "auto";
  follow.append(symbol("◎"), element("span", "view-name", "跟随当前应用"));
  views.append(follow);
  for (const [id, name] of Object.entries(s.profiles)) {
    const button = element("button", "view");
    button.type = "button";
    button.dataset.view = id;
    if (id === "office") {
      button.append(symbol("⌘"));
    } else {
      const logo = element("img", "view-logo");
      logo.src = `clients/${id}.${id === "chatgpt" || id === "claude" ? "svg" : "png"}`;
      logo.alt = "";
      button.append(logo);
    }
    button.append(element("span", "view-name", name));
    views.append(button);
  }
  const choice = $("alias-profile");
  for (const [id, name] of Object.entries(s.profiles)) {
    const option = element("option", "", name);
    option.value = id;
    choice.append(option);
  }
  $("badge").textContent = s.mac ? "macOS" : "Windows";
  $("open-permissions").hidden = !s.mac;
  $("send-primary").textContent = `${s.mac ? "Cmd" : "Ctrl"} + Enter 发送`;
}

function noticeText(s) {
  if (s.using && s.enabled) return "整机程序正在接管键盘。暂停后可使用下方布局。";
  if (s.capture) return "请切到目标桌面客户端…";
  if (s.error) return s.error.replaceAll("RM40", "Corvane");
  if (!s.connected) return "用 USB 数据线连接 Corvane，离线编辑的办公键位会在连接后自动同步。";
  if (!s.live) return "当前固件仅支持办公改键。应用跟随需要 Corvane 新版主控。";
  if (!s.permission) return "请在设置中开启辅助功能，以执行客户端动作。";
  return "";
}

function renderTexts(s) {
  const status = (s.simulated ? "模拟 · " : "") + (s.connected ? `Corvane 已连接 · ${s.transport}` : "等待连接 Corvane");
  $("status").textContent = status;
  $("status-box").classList.toggle("online", Boolean(s.connected));

  let activity = "跟随已暂停";
  if (s.using && s.enabled) activity = `整机程序 · ${s.program ? s.program.name : ""}`;
  else if (s.enabled) activity = `当前应用 · ${s.profiles[s.active] ?? s.active}`;
  $("activity").textContent = activity;

  const notice = noticeText(s);
  $("notice").textContent = notice;
  $("notice").hidden = notice === "";

  $("result").textContent = s.pending.length ? (s.connected ? "正在同步键位…" : "待连接同步") : s.last;

  $("permission-line").textContent = s.mac
    ? s.permission
      ? "已允许辅助功能。"
      : "请开启辅助功能后再使用应用快捷键。"
    : "Windows 助手随当前登录用户运行。";
  $("capture").textContent = s.capture ? "取消识别" : "切换并识别";
}

// Keypad and dial-row buttons alike: the face may be cut short, the name never is.
function markControl(button, control) {
  button.dataset.control = control;
  button.title = describe(control);
  button.setAttribute("aria-label", describe(control));
  button.setAttribute("aria-pressed", String(state.selected === control));
}

function controlButton(control, className) {
  const button = element("button", className);
  button.type = "button";
  markControl(button, control);
  return button;
}

function keyButton(control) {
  const button = controlButton(control, `key ${KEY_COLOURS[control] ?? "dark"}`);
  const text = label(control);
  button.append(
    element("span", text.length >= 5 ? "key-label small" : "key-label", text),
    element("span", "key-hint", faceHint(control)),
  );
  return button;
}

// The last control of a row sits in the right column; the others share the six key columns.
function drawBoard(s) {
  const board = $("board");
  const cells = [];
  s.rows.forEach((row, index) => {
    const keys = row.slice(0, -1);
    const span = keys.length ? 6 / keys.length : 6;
    keys.forEach((control, position) => {
      const button = keyButton(control);
      button.style.gridRow = String(index + 1);
      button.style.gridColumn = `${1 + position * span} / span ${span}`;
      cells.push(button);
    });
    const right = row[row.length - 1];
    const button = right === "dial" ? controlButton(right, "knob") : keyButton(right);
    button.style.gridRow = String(index + 1);
    button.style.gridColumn = "8";
    cells.push(button);
  });
  board.replaceChildren(...cells);

  const [left, rightTurn] = DIAL_LAYERS[state.layer];
  const dialButtons = [
    ["dial-left", left, "↶ 左转"],
    ["dial-press", "dial", "按下"],
    ["dial-right", rightTurn, "↷ 右转"],
  ];
  for (const [id, control, prefix] of dialButtons) {
    const button = $(id);
    button.textContent = "";
    button.append(element("span", "dial-word", prefix), " ", element("span", "dial-label", label(control)));
    markControl(button, control);
  }
  $("layer-1").setAttribute("aria-pressed", String(state.layer === 1));
  $("layer-2").setAttribute("aria-pressed", String(state.layer === 2));
}

function fillEditPanel(s) {
  const panel = $("edit-panel");
  panel.hidden = state.selected === null;
  if (state.selected === null) return;
  panel.dataset.control = state.selected;
  $("edit-name").textContent = controlName(state.selected);
  $("edit-label").textContent = label(state.selected);
  const picker = $("picker");
  const first = element("option", "", "选择操作…");
  first.value = "";
  const options = [first];
  for (const [id, name] of Object.entries(s.actions)) {
    if (id.startsWith("program:")) continue;
    if (id === "dial_toggle" && state.selected !== "dial") continue;
    const option = element("option", "", name);
    option.value = id;
    options.push(option);
  }
  picker.replaceChildren(...options);
  const current = actionOf(state.selected);
  picker.value = options.some((option) => option.value === current) ? current : "";
}

function fillSettings(s) {
  $("connection").value = s.bluetooth ? "bt" : "auto";
  $("enabled").checked = Boolean(s.enabled);
  $("send-mode").value = s.send;
  const items = Object.entries(s.aliases).map(([name, profile]) => {
    const item = element("li");
    item.append(element("span", "alias-text", `${name} → ${s.profiles[profile] ?? profile}`));
    const remove = element("button", "small-button", "解除");
    remove.type = "button";
    remove.dataset.alias = name;
    item.append(remove);
    return item;
  });
  $("aliases").replaceChildren(...items);

  const program = s.program;
  $("program-line").textContent = program
    ? `${program.name} · ${Object.keys(program.events ?? {}).length} 项操作 · ${s.using && s.enabled ? "已启用" : "已停用"}`
    : "尚未保存程序";
  $("program-use").disabled = !program;
  $("program-remove").disabled = !program;
  $("program-use").textContent = s.using ? "停用" : "启用";
}

function render() {
  const s = state.snapshot;
  if (!state.built) {
    buildOnce(s);
    state.built = true;
  }
  renderTexts(s);

  const profile = shownProfile();
  const fingerprint = JSON.stringify([
    profile,
    state.view,
    state.selected,
    state.layer,
    s.revision,
    s.connected,
    s.layouts[profile],
  ]);
  if (fingerprint === state.lastDrawn) return;
  state.lastDrawn = fingerprint;

  for (const button of $("views").children) {
    button.setAttribute("aria-pressed", String(button.dataset.view === state.view));
  }
  $("title").textContent = s.profiles[profile] ?? profile;
  const focused = focusedControl();
  drawBoard(s);
  fillEditPanel(s);
  fillSettings(s);
  if (focused) refocus(focused);
}

// The control a keyboard user is on: a keypad or dial-row button, or the one the edit panel edits.
function focusedControl() {
  const active = document.activeElement;
  if (!active || active === document.body) return null;
  if (active.closest("#board, .dial-buttons")) return active.dataset.control ?? null;
  const panel = $("edit-panel");
  return panel.contains(active) ? (panel.dataset.control ?? null) : null;
}

// A rebuilt keypad or a hidden edit panel would otherwise drop the focus to the page.
function refocus(control) {
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected && active.checkVisibility()) return;
  const target =
    $("board").querySelector(`[data-control="${control}"]`) ??
    document.querySelector(`.dial-buttons [data-control="${control}"]`);
  target?.focus({ preventScroll: true });
}

// ---- Toast and dialogs -------------------------------------------------------------------------

let toastTimer = 0;

function toast(message) {
  const box = $("toast");
  const open = document.querySelector("dialog[open]");
  const home = open ?? document.body;
  if (box.parentElement !== home) home.append(box);
  box.textContent = message;
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
  }, TOAST_MS);
}

function hideToast() {
  clearTimeout(toastTimer);
  $("toast").hidden = true;
}

function openDialog(id) {
  const dialog = $(id);
  if (!dialog.open) dialog.showModal();
  return dialog;
}

function closeDialog(id) {
  const dialog = $(id);
  if (dialog.open) dialog.close();
}

// A dialog that closes takes the toast with it only if the toast lives inside.
function returnToast(dialog) {
  const box = $("toast");
  if (box.parentElement === dialog) document.body.append(box);
}

// ---- Editing -----------------------------------------------------------------------------------

function select(control) {
  state.selected = control;
  render();
  if (control !== null) $("edit-panel").scrollIntoView({ block: "nearest" });
}

function deselect() {
  state.selected = null;
  if (state.snapshot) render();
}

function bind(action) {
  if (!state.snapshot || state.selected === null) return;
  const body = { profile: shownProfile(), key: state.selected, action };
  deselect();
  enqueue("bind", body, (snapshot) => toast(snapshot.last));
}

function shortcutFromEvent(event) {
  const mac = Boolean(state.snapshot?.mac);
  let name = event.code.replace(/^(Key|Digit|Arrow)/, "");
  name = KEY_NAMES[name] ?? name;
  if (!name) name = event.key;
  const parts = [];
  if (event.metaKey) parts.push(mac ? "Cmd" : "Win");
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push(mac ? "Option" : "Alt");
  if (event.shiftKey) parts.push("Shift");
  parts.push(name);
  return parts.join("+");
}

function captureKey(event) {
  if (state.selected === null || document.querySelector("dialog[open]")) return;
  if (event.target === $("picker") || event.isComposing || event.keyCode === 229) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.repeat || MODIFIER_KEYS.has(event.key)) return;
  bind(`key:${shortcutFromEvent(event)}`);
}

// The text of the file just chosen in input, or null when none was chosen or it is larger than
// limit bytes (then the toast says tooLarge). The input is emptied, so the same file can be
// chosen again.
async function chosenText(input, limit, tooLarge) {
  const file = input.files[0];
  input.value = "";
  if (!file) return null;
  if (file.size > limit) {
    toast(tooLarge);
    return null;
  }
  return file.text();
}

async function readProgramFile() {
  const text = await chosenText($("program-file"), FILE_LIMIT, "请使用小于 128 KB 的程序");
  if (text !== null) $("program-text").value = text;
}

// The stored document byte for byte, after every change asked for before.
function exportLayouts() {
  run(async () => {
    const bytes = await api("document", undefined, { raw: true });
    const link = element("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/json" }));
    link.download = LAYOUTS_NAME;
    document.body.append(link);
    link.click();
    link.remove();
    // Revoked only once the browser has surely taken the download over.
    setTimeout(() => URL.revokeObjectURL(link.href), 40000);
  });
}

// The file's text goes out as it is (numbers and member order untouched); the engine checks it
// as it checks a stored document.
async function importLayouts() {
  const chosen = await chosenText($("layouts-file"), LAYOUTS_LIMIT, "请使用小于 512 KB 的键位文件");
  if (chosen === null) return;
  const text = chosen.trim();
  try {
    JSON.parse(text);
  } catch {
    toast("不是 Corvane 的配置文件");
    return;
  }
  enqueue("import", `{"document":${text}}`, (snapshot) => toast(snapshot.last));
}

async function copyPrompt() {
  const text = promptText();
  try {
    await navigator.clipboard.writeText(text);
    toast("已复制提示词");
    return;
  } catch {
    // Some windows refuse the asynchronous clipboard; fall back to copying a selection.
  }
  const dialog = $("program-dialog");
  dialog.querySelector(".prompt-copy")?.remove();
  const area = element("textarea", "prompt-copy");
  area.readOnly = true;
  area.rows = 4;
  area.setAttribute("aria-label", "提示词");
  area.value = text;
  dialog.querySelector(".dialog-actions").before(area);
  area.focus();
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  if (copied) {
    area.remove();
    toast("已复制提示词");
  } else {
    toast("请手动复制选中的文字");
  }
}

// ---- Wiring ------------------------------------------------------------------------------------

function wire() {
  window.addEventListener("keydown", captureKey, true);

  $("views").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-view]");
    if (!button || !state.snapshot) return;
    state.view = button.dataset.view;
    deselect();
  });
  for (const area of [$("board"), document.querySelector(".dial-buttons")]) {
    area.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-control]");
      if (button && state.snapshot) select(button.dataset.control);
    });
  }
  for (const layer of [1, 2]) {
    $(`layer-${layer}`).addEventListener("click", () => {
      state.layer = layer;
      deselect();
    });
  }

  $("picker").addEventListener("change", (event) => {
    if (event.target.value) bind(event.target.value);
  });
  $("restore").addEventListener("click", () => bind(null));
  $("done").addEventListener("click", deselect);

  $("enter-shortcut").addEventListener("click", () => {
    const input = $("shortcut-input");
    input.value = "";
    openDialog("shortcut-dialog");
    input.focus();
  });
  const confirmShortcut = () => {
    const text = $("shortcut-input").value.trim();
    if (!text) return;
    closeDialog("shortcut-dialog");
    bind(`key:${text}`);
  };
  $("shortcut-ok").addEventListener("click", confirmShortcut);
  $("shortcut-input").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      confirmShortcut();
    }
  });

  $("open-macro").addEventListener("click", () => {
    if (!state.snapshot || state.selected === null) return;
    const profile = shownProfile();
    const stored = state.snapshot.macros[`${profile}.${state.selected}`];
    $("macro-text").value = pretty(stored ?? singleSample(profile, state.selected));
    openDialog("macro-dialog");
  });
  $("macro-apply").addEventListener("click", () => {
    if (!state.snapshot || state.selected === null) return;
    const body = { profile: shownProfile(), key: state.selected, text: $("macro-text").value };
    enqueue("macro", body, (snapshot) => {
      closeDialog("macro-dialog");
      deselect();
      toast(snapshot.last);
    });
  });

  $("open-program").addEventListener("click", () => {
    deselect();
    const stored = state.snapshot?.program;
    $("program-text").value = pretty(stored ?? keyboardSample());
    openDialog("program-dialog");
  });
  $("program-sample").addEventListener("click", () => {
    $("program-text").value = pretty(keyboardSample());
  });
  $("program-open").addEventListener("click", () => $("program-file").click());
  $("program-file").addEventListener("change", readProgramFile);
  $("program-save").addEventListener("click", () => {
    enqueue("program", { text: $("program-text").value }, () => toast("程序已检查并保存"));
  });
  $("program-use").addEventListener("click", () => {
    if (state.snapshot) enqueue("use", { using: !state.snapshot.using });
  });
  $("program-remove").addEventListener("click", () => enqueue("remove", {}));
  $("program-prompt").addEventListener("click", () => {
    if (state.snapshot) copyPrompt();
  });

  $("open-settings").addEventListener("click", () => {
    deselect();
    hideToast();
    openDialog("settings-dialog");
    if (state.snapshot) $("alias-profile").value = shownProfile();
  });
  $("connection").addEventListener("change", (event) => {
    enqueue("connection", { bluetooth: event.target.value === "bt" });
  });
  $("enabled").addEventListener("change", (event) => enqueue("enable", { enabled: event.target.checked }));
  $("send-mode").addEventListener("change", (event) => enqueue("send", { send: event.target.value }));
  $("open-permissions").addEventListener("click", () => enqueue("permissions", {}));
  $("capture").addEventListener("click", () => {
    if (!state.snapshot) return;
    enqueue("capture", { profile: $("alias-profile").value, cancel: Boolean(state.snapshot.capture) });
  });
  $("alias-add").addEventListener("click", () => {
    const body = { name: $("alias-name").value, profile: $("alias-profile").value };
    enqueue("alias", body, () => {
      $("alias-name").value = "";
    });
  });
  $("layouts-export").addEventListener("click", exportLayouts);
  $("layouts-import").addEventListener("click", () => $("layouts-file").click());
  $("layouts-file").addEventListener("change", importLayouts);
  $("aliases").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-alias]");
    if (button) enqueue("alias", { name: button.dataset.alias, remove: true });
  });

  $("open-reset").addEventListener("click", () => openDialog("reset-dialog"));
  $("reset-cancel").addEventListener("click", () => closeDialog("reset-dialog"));
  $("reset-confirm").addEventListener("click", () => {
    enqueue("reset", { confirm: true }, () => closeDialog("reset-dialog"));
  });

  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.querySelector(".close")?.addEventListener("click", () => dialog.close());
    dialog.addEventListener("close", () => returnToast(dialog));
  }

  window.addEventListener("focus", reportFocus);
  window.addEventListener("blur", reportFocus);
  setInterval(() => {
    if (document.hasFocus()) reportFocus();
  }, FOCUS_MS);
}

wire();
poll();
setInterval(poll, POLL_MS);
