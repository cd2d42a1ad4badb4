#pragma once
// The AI chat clients, one entry each: how the client is recognised, how its default layout
// differs from the AI one, what it does by a shortcut of its own instead of its control, which
// keys it keeps leased, and how it offers its thinking levels. The vocabulary, the performer,
// the key-face hints, the lease mask, the thinking levels and the automation client all read
// this table, so a new client is one entry here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::clients {

// How a client offers its thinking levels. Level words are tried in order; besides entry names
// they may be "@first", "@last" (ends of an ordered list) and "@recommended" (the one marked
// entry). A client with no fast words has nothing to switch.
struct Levels {
  std::string hotkey{};                // opens the model menu; only for slider clients
  std::vector<std::string> picker{};   // patterns searched in a control's label, ignoring case
  std::vector<std::string> slider{};   // names of the menu row that is a slider of levels
  std::vector<std::string> submenu{};  // the levels sit behind an entry of one of these names
  bool ordered = false;                // the (sub)menu lists only levels, fastest first
  std::vector<std::string> fast{};
  std::vector<std::string> auto_{};
  std::vector<std::string> deep{};

  // The words of a level; empty for anything but the three levels.
  const std::vector<std::string>& words(std::string_view level) const;
};

// An action the client takes by a shortcut of its own rather than by its control or the fixed
// shortcut.
struct Shortcut {
  std::string_view action;
  std::string_view keys;
  bool in_text = false;  // only while the focus is in a text field; else the usual way
  bool twice = false;    // sent twice, a moment apart
  // The key-face text, on Windows and on macOS, when it is not the usual one.
  std::string_view hint{};
  std::string_view mac_hint{};
};

struct Client {
  std::string_view id;
  std::string_view label;  // Chinese, shown to the user
  std::string_view english;
  std::vector<std::string_view> names;  // normalized identity names
  // Controls whose default action differs from the AI layout's.
  std::vector<std::pair<std::string_view, std::string_view>> layout{};
  std::vector<Shortcut> shortcuts{};
  // When its control cannot be pressed, the shortcut that opens a new chat on the chat surface
  // (and only there: in a code mode it does something else).
  std::string_view new_chat_on_chat_surface{};
  // send and newline follow the layout document's send mode.
  bool send_mode = false;
  // The line-break shortcut on macOS.
  std::string_view mac_newline = "Shift+Enter";
  // Controls leased whenever they hold the action of their own name, even when the keypad holds
  // the same key code: the client's way depends on the text focus.
  std::vector<std::string_view> leased{};
  Levels levels{};
};

// The nine AI clients, in profile order.
const std::vector<Client>& all();
// The client of a profile, or nullptr (office and any other name).
const Client* find(std::string_view profile);
// The client's own shortcut for action, or nullptr.
const Shortcut* shortcut(std::string_view profile, std::string_view action);
// control, holding action, is leased in profile whatever the keypad holds.
bool always_leased(std::string_view profile, std::string_view control, std::string_view action);

// Picker patterns that several clients share.
const std::vector<std::string>& common_pickers();
// Names of a chat client's chat mode, and of its other modes (code, co-working), which the
// chat-surface check tells apart.
extern const std::vector<std::string> CHAT_MODES;
extern const std::vector<std::string> OTHER_MODES;

}  // namespace corvane::clients
