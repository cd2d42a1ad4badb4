/*
 * Carries out one action by trying routes in a fixed order: a program object, "none", a "key:"
 * binding, a thinking level, a window tile, the client's own shortcut, the built-in names and last
 * the fixed shortcut table. The order matters, since an earlier match hides later ones, while a
 * thinking level can hand over to the tile route. Outputs asks valid() again just before each
 * output, so an action of several steps can stop halfway.
 */
#include "app/actions.hpp"

#include <string>

#include "app/clients.hpp"
#include "app/layouts.hpp"
#include "app/runtime/programs.hpp"
#include "app/runtime/think_levels.hpp"
#include "app/runtime/window_tile.hpp"
#include "app/texts.hpp"

namespace corvane::actions {

namespace {

// The fixed shortcuts of each system, built once.
const layouts::OrderedMap<std::string>& fixed(bool mac) {
  // Both tables are built on the first call, whichever system asks, and live until the program
  // ends, so the returned reference stays good.
  static const layouts::OrderedMap<std::string> windows = layouts::shortcuts(false);
  static const layouts::OrderedMap<std::string> macos = layouts::shortcuts(true);
  return mac ? macos : windows;
}

// Every output goes through here: nothing reaches the client once the item no longer applies.
class Outputs {
 public:
  // Holds references only, so target and valid must outlive it; perform keeps it on its own stack.
  Outputs(platform::Desktop& platform, const Foreground& target, const std::function<bool()>& valid)
      : p_(platform), target_(target), valid_(valid) {}

  bool shortcut(std::string_view text) { return valid_() && p_.send_shortcut(target_, text); }
  bool binding(std::string_view text) { return valid_() && p_.send_binding(target_, text); }
  bool press(std::string_view control) { return valid_() && p_.invoke(target_, control); }
  bool newline() { return valid_() && p_.insert_newline(target_); }
  bool tile(std::string_view side) { return valid_() && p_.tile_window(target_, side); }
  // "error" when the item no longer applies.
  std::string think(std::string_view profile, std::string_view level) {
    // "error" is neither "ok" nor "fallback", so perform fails here and does not go on to tile the
    // window.
    return valid_() ? p_.think_level(target_, profile, level) : "error";
  }

 private:
  platform::Desktop& p_;
  const Foreground& target_;
  const std::function<bool()>& valid_;
};

bool run_program(platform::Desktop& platform, bool mac, const Foreground& target,
                 const json::Value& program, Outputs& out, const std::function<bool()>& valid,
                 const std::function<bool(double)>& wait) {
  // Without a window handle the check before each step cannot tell two windows of one
  // process apart, so only a single step may go out.
  if (target.window == 0 && programs::describe(program, mac).size() > 1) {
    platform.last_error = texts::kNeedsWindow;
    return false;
  }
  return programs::run(
      program, mac, valid, [&out](const std::string& shortcut) { return out.binding(shortcut); },
      wait);
}

}  // namespace

bool perform(platform::Desktop& platform, bool mac, const Foreground& target,
             std::string_view profile, const json::Value& action, std::string_view send_mode,
             const std::function<bool()>& valid, const std::function<bool(double)>& wait) {
  // A failure that makes no output must not show the reason of an earlier action.
  platform.last_error.clear();
  Outputs out(platform, target, valid);
  if (action.is_object()) return run_program(platform, mac, target, action, out, valid, wait);
  if (!action.is_string()) return false;
  // A view into action's own string, not a copy.
  std::string_view name = action.get_ref<const std::string&>();

  // Succeeds without asking valid(), as nothing is sent.
  if (name == "none") return true;
  if (name.starts_with("key:")) return out.binding(name.substr(4));

  // FALLBACK must hold every name in ACTION_LEVEL, because its lookup is used unchecked.
  if (auto level = think_levels::ACTION_LEVEL.find(name);
      level != think_levels::ACTION_LEVEL.end()) {
    const std::string answer = out.think(profile, level->second);
    if (answer != "fallback") return answer == "ok";
    // The client has nothing to switch: the key tiles the window instead.
    name = think_levels::FALLBACK.find(level->first)->second;
  }
  // Must follow the level step, which may have just replaced name.
  if (auto side = window_tile::ACTION_SIDE.find(name); side != window_tile::ACTION_SIDE.end())
    return out.tile(side->second);

  // Null for an unknown profile, so each later use tests it first.
  const clients::Client* client = clients::find(profile);
  // A shortcut marked in_text is passed over outside a text field, and the name goes on to the
  // routes below.
  if (const clients::Shortcut* own = clients::shortcut(profile, name);
      own && (!own->in_text || platform.in_text(target))) {
    if (!own->twice) return out.shortcut(own->keys);
    // wait answers true when the service is stopping, which drops the second press and fails the
    // action.
    return out.shortcut(own->keys) && !wait(0.065) && out.shortcut(own->keys);
  }
  if (name == "stop") return out.press("stop") || out.shortcut("Esc");
  if (name == "new_chat") {
    if (out.press("new_chat")) return true;
    return client && !client->new_chat_on_chat_surface.empty() &&
           platform.chat_surface(target) == true && out.shortcut(client->new_chat_on_chat_surface);
  }
  // Clients without send_mode use the plainer send and newline rules further down.
  if ((name == "send" || name == "newline") && client && client->send_mode) {
    const bool send = name == "send";
    if (send_mode == "auto") return send ? out.press("send") : out.newline();
    if (!platform.in_text(target)) return send && out.press("send");
    // With "enter", send gives Enter and newline gives Primary+Enter; "primary_enter" swaps the
    // two.
    const bool plain = (send && send_mode == "enter") || (!send && send_mode == "primary_enter");
    return out.shortcut(plain ? "Enter" : "Primary+Enter");
  }
  if (name == "send") return platform.in_text(target) ? out.shortcut("Enter") : out.press("send");
  if (name == "newline") {
    if (!platform.in_text(target)) return false;
    return out.shortcut(mac && client ? client->mac_newline : "Shift+Enter");
  }
  if (name == "copy_response" || name == "focus_prompt" || name == "search_chats")
    return out.press(name);
  const auto& shortcuts = fixed(mac);
  if (auto it = shortcuts.find(std::string(name)); it != shortcuts.end())
    return out.shortcut(it->second);
  return false;
}

}  // namespace corvane::actions
