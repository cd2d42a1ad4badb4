/*
 * Builds the constant tables of controls, actions, profiles and default layouts and answers
 * lookups over them. The tables form a chain: BITS is computed from POSITIONS, KEYS from BITS, and
 * OFFICE and AI pair their action lists with KEYS by index, so the definitions have to keep this
 * order for static initialisation. A foreground window is reduced to comparable names by
 * normalize_name, and identify turns those into a profile id, the value that defaults and hint
 * take. The tables do not change once initialised, so the lookups take no lock.
 */
#include "app/layouts.hpp"

#include <algorithm>

#include "app/clients.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"

namespace corvane::layouts {

// Row and column feed the bit formula in BITS, so moving a control here changes its event bit. The
// third row has gaps: columns 0, 2, 3 and 5 hold no control.
const std::array<Position, 17> POSITIONS = {{
    {"top1", 0, 0},
    {"top2", 0, 1},
    {"top3", 0, 2},
    {"top4", 0, 3},
    {"top5", 0, 4},
    {"top6", 0, 5},
    {"dial", 0, 6},
    {"middle1", 1, 0},
    {"middle2", 1, 1},
    {"middle3", 1, 2},
    {"middle4", 1, 3},
    {"middle5", 1, 4},
    {"middle6", 1, 5},
    {"copy", 1, 6},
    {"dictate", 2, 1},
    {"enter", 2, 4},
    {"paste", 2, 6},
}};

// A matrix control's bit is row * 7 + column: copy is 1 * 7 + 6 = 13, paste 2 * 7 + 6 = 20. The
// two turning directions follow at 21 and 22. Together these bits must equal ALL_BITS, where the
// unused 14, 16, 17 and 19 stay clear.
const std::array<Bit, 19> BITS = [] {
  std::array<Bit, 19> bits{};
  for (std::size_t i = 0; i < POSITIONS.size(); ++i)
    bits[i] = {POSITIONS[i].name, POSITIONS[i].row * 7 + POSITIONS[i].column};
  bits[17] = {"ccw", 21};
  bits[18] = {"cw", 22};
  return bits;
}();

// The index in this array is what make_layout matches actions against, so reordering it would
// silently shift the default layouts.
const std::array<std::string_view, 21> KEYS = [] {
  std::array<std::string_view, 21> keys{};
  for (std::size_t i = 0; i < BITS.size(); ++i) keys[i] = BITS[i].name;
  keys[19] = "zoom_ccw";
  keys[20] = "zoom_cw";
  return keys;
}();

// Only controls with a matrix position appear; the turning controls and their zoom variants have
// none.
const std::array<std::vector<std::string_view>, 3> ROWS = {{
    {"top1", "top2", "top3", "top4", "top5", "top6", "dial"},
    {"middle1", "middle2", "middle3", "middle4", "middle5", "middle6", "copy"},
    {"dictate", "enter", "paste"},
}};

// Office carries no identity names, so identify reaches it only through a browser, an alias or its
// final fallback. The clients keep their own order, which decides the winner if two share a name.
const std::vector<App> APPS = [] {
  std::vector<App> apps = {{"office", "日常办公", "Office", {}}};
  for (const clients::Client& c : clients::all())
    apps.push_back({c.id, c.label, c.english, c.names});
  return apps;
}();

// Compared with the output of normalize_name, so an entry must be lower case and without ".exe" or
// ".app"; identifiers and display names are both listed.
const std::set<std::string, std::less<>> BROWSERS = {
    "chrome",
    "google chrome",
    "com.google.chrome",
    "msedge",
    "microsoft edge",
    "safari",
    "com.apple.safari",
    "firefox",
    "org.mozilla.firefox",
    "arc",
    "brave",
    "brave browser",
    "chromium",
    "vivaldi",
    "opera",
    "browser",
};

// Labels are not unique: line_break and newline share one, so code has to tell actions apart by
// name.
const std::array<Action, 36> ACTIONS = {{
    {"cancel", "取消"},
    {"select_all", "全选"},
    {"find", "查找"},
    {"capture", "框选截图"},
    {"page_up", "上翻"},
    {"backspace", "退格"},
    {"undo", "撤销"},
    {"cut", "剪切"},
    {"previous_app", "上个窗口"},
    {"next_tab", "下一标签"},
    {"page_down", "下翻"},
    {"line_break", "换行"},
    {"copy", "复制"},
    {"dictate", "口述"},
    {"enter", "回车"},
    {"paste", "粘贴"},
    {"stop", "停止回答"},
    {"new_chat", "新对话"},
    {"search_chats", "搜索对话"},
    {"focus_prompt", "定位输入框"},
    {"copy_response", "复制最近回答"},
    {"newline", "换行"},
    {"send", "发送"},
    {"think_fast", "快速"},
    {"think_auto", "自动"},
    {"think_deep", "深度思考"},
    {"tile_left", "左半屏"},
    {"tile_fill", "铺满窗口"},
    {"tile_right", "右半屏"},
    {"vol_down", "减音量"},
    {"vol_up", "加音量"},
    {"zoom_out", "缩小"},
    {"zoom_in", "放大"},
    {"mute", "静音"},
    {"dial_toggle", "切换档位"},
    {"none", "不执行"},
}};

namespace {

// "Primary" is the system's main modifier, shown as Cmd or Ctrl, so the two columns differ only
// where the systems use other keys, as for capture and dictate.
struct FixedShortcut {
  std::string_view action, windows, mac;
};

// In the order decoding relies on: cancel to paste, then the dial's media and zoom keys.
constexpr std::array<FixedShortcut, 21> FIXED = {{
    {"cancel", "Esc", "Esc"},
    {"select_all", "Primary+A", "Primary+A"},
    {"find", "Primary+F", "Primary+F"},
    {"capture", "Win+Shift+S", "Cmd+Ctrl+Shift+4"},
    {"page_up", "PageUp", "PageUp"},
    {"backspace", "Backspace", "Backspace"},
    {"undo", "Primary+Z", "Primary+Z"},
    {"cut", "Primary+X", "Primary+X"},
    {"previous_app", "Alt+Tab", "Cmd+Tab"},
    {"next_tab", "Ctrl+Tab", "Ctrl+Tab"},
    {"page_down", "PageDown", "PageDown"},
    {"line_break", "Shift+Enter", "Shift+Enter"},
    {"copy", "Primary+C", "Primary+C"},
    {"dictate", "Win+H", "Option+Z"},
    {"enter", "Enter", "Enter"},
    {"paste", "Primary+V", "Primary+V"},
    {"vol_down", "VolumeDown", "VolumeDown"},
    {"vol_up", "VolumeUp", "VolumeUp"},
    {"mute", "VolumeMute", "VolumeMute"},
    {"zoom_out", "Win+Minus", "Cmd+Option+Minus"},
    {"zoom_in", "Win+Equal", "Cmd+Option+Equal"},
}};

// Pairs actions with KEYS by index, so a list must follow that order: index 6 is the dial, 17 and
// 18 its turns, 19 and 20 the zoom turns.
Layout make_layout(const std::array<std::string_view, 21>& actions) {
  Layout layout;
  for (std::size_t i = 0; i < KEYS.size(); ++i)
    layout.emplace(std::string(KEYS[i]), std::string(actions[i]));
  return layout;
}

}  // namespace

const Layout OFFICE = make_layout({
    "cancel",  "select_all", "find",         "capture",  "page_up",   "backspace",  "dial_toggle",
    "undo",    "cut",        "previous_app", "next_tab", "page_down", "line_break", "copy",
    "dictate", "enter",      "paste",        "vol_down", "vol_up",    "zoom_out",   "zoom_in",
});

// The base for the profiles other than office; defaults lays each client's own changes over a copy
// of it.
const Layout AI = make_layout({
    "stop",        "select_all", "new_chat", "capture",      "page_up",       "backspace",
    "dial_toggle", "undo",       "cut",      "focus_prompt", "copy_response", "page_down",
    "newline",     "copy",       "dictate",  "send",         "paste",         "vol_down",
    "vol_up",      "zoom_out",   "zoom_in",
});

bool is_key(std::string_view control) {
  return std::find(KEYS.begin(), KEYS.end(), control) != KEYS.end();
}

// zoom_ccw and zoom_cw give nullopt although is_key accepts them, since they have no event bit of
// their own.
std::optional<int> bit_of(std::string_view control) {
  for (const Bit& b : BITS)
    if (b.name == control) return b.bit;
  return std::nullopt;
}

// The pointer leads into APPS and stays valid while the program runs.
const App* app(std::string_view profile) {
  for (const App& a : APPS)
    if (a.id == profile) return &a;
  return nullptr;
}

bool is_profile(std::string_view profile) { return app(profile) != nullptr; }

const Action* action(std::string_view name) {
  for (const Action& a : ACTIONS)
    if (a.name == name) return &a;
  return nullptr;
}

// Backslashes become slashes first, so one search finds the last component of either path style:
// "C:\Apps\Foo.EXE" gives "foo". Folding case before the suffix tests lets ".EXE" match. A value
// ending in a slash gives an empty name.
std::string normalize_name(std::string_view value) {
  std::string s = text::replace_all(text::trim(value), "\\", "/");
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  s = text::casefold(s);
  if (s.ends_with(".exe")) s.resize(s.size() - 4);
  if (s.ends_with(".app")) s.resize(s.size() - 4);
  return s;
}

std::set<std::string> identities(const Foreground& fg) {
  std::set<std::string> out;
  for (const std::string* field : {&fg.app_id, &fg.name, &fg.executable}) {
    if (field->empty()) continue;
    if (std::string n = normalize_name(*field); !n.empty()) out.insert(std::move(n));
  }
  return out;
}

std::string identify(const Foreground& fg,
                     const std::map<std::string, std::string, std::less<>>& aliases) {
  const std::set<std::string> ids = identities(fg);
  // Browsers are tested before the aliases, so an alias cannot move a browser away from office.
  for (const std::string& id : ids)
    if (BROWSERS.count(id)) return "office";
  // The first field with an alias wins: identifier, then executable, then display name.
  for (const std::string* field : {&fg.app_id, &fg.executable, &fg.name}) {
    std::string n = normalize_name(*field);
    // This identifier is never looked up as an alias; the window's other fields still are, and the
    // name tables below still see it.
    if (n == "com.openai.codex") continue;
    if (auto it = aliases.find(n); it != aliases.end()) return it->second;
  }
  for (const App& a : APPS)
    for (std::string_view name : a.names)
      if (ids.count(std::string(name))) return std::string(a.id);
  return "office";
}

Layout defaults(std::string_view profile) {
  if (!is_profile(profile)) throw ValidationError(texts::kUnknownProfile);
  if (profile == "office") return OFFICE;
  Layout layout = AI;
  // Assigning to an existing control replaces its action and keeps its place, so the result stays
  // in KEYS order.
  for (const auto& [control, action] : clients::find(profile)->layout)
    layout[std::string(control)] = action;
  return layout;
}

OrderedMap<std::string> shortcuts(bool mac) {
  OrderedMap<std::string> out;
  for (const FixedShortcut& f : FIXED)
    out.emplace(std::string(f.action), std::string(mac ? f.mac : f.windows));
  return out;
}

// Plain text replacement: "Primary+A" becomes "Ctrl+A" or "Cmd+A", and "Win+Equal" becomes
// "Win+=".
std::string display_shortcut(std::string_view value, bool mac) {
  std::string s = text::replace_all(value, "Primary", mac ? "Cmd" : "Ctrl");
  s = text::replace_all(s, "Equal", "=");
  return text::replace_all(s, "Minus", "-");
}

// Goes from the most specific source to the most general: a custom key, the client's own hint, a
// fixed shortcut, the send mode, then common defaults. An action that matches none gets the
// general client text.
std::string hint(std::string_view profile, std::string_view action, bool mac,
                 std::string_view send) {
  if (action.starts_with("key:")) return display_shortcut(action.substr(4), mac);
  const clients::Shortcut* own = clients::shortcut(profile, action);
  if (own && !own->hint.empty()) return std::string(mac ? own->mac_hint : own->hint);
  for (const FixedShortcut& f : FIXED)
    if (f.action == action) return display_shortcut(mac ? f.mac : f.windows, mac);
  const clients::Client* client = clients::find(profile);
  // For clients with a send mode, one of the two actions is Enter and the other Primary+Enter:
  // with "enter", send shows "Enter" and newline "Ctrl+Enter" on Windows; "primary_enter" swaps
  // them.
  if ((action == "newline" || action == "send") && client && client->send_mode) {
    if (send == "auto") return texts::kHintFollowClient;
    if ((action == "send" && send == "enter") || (action == "newline" && send == "primary_enter"))
      return "Enter";
    return display_shortcut("Primary+Enter", mac);
  }
  if (action == "stop") return "Esc";
  if (action == "dial_toggle") return texts::kHintDial;
  if (action == "send") return "Enter";
  if (action == "newline") return std::string(mac && client ? client->mac_newline : "Shift+Enter");
  if (action == "none") return "—";
  if (action == "search_chats") return display_shortcut("Primary+K", mac);
  return texts::kHintClient;
}

}  // namespace corvane::layouts
