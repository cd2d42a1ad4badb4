#pragma once
// The fixed vocabulary of the service: the keypad's controls, the profiles and how a foreground
// program is recognised, the browsers, the actions with their labels and fixed shortcuts, the
// default layouts and the key-face hints. Pure data and small functions; no state.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/foreground.hpp"
#include "app/ordered_map.hpp"

namespace corvane::layouts {

// Control name to action value, in KEYS order.
using Layout = OrderedMap<std::string>;

struct Position {
  std::string_view name;
  int row;
  int column;
};

struct Bit {
  std::string_view name;
  int bit;
};

// The 17 controls with a matrix position, in table order.
extern const std::array<Position, 17> POSITIONS;
// The 19 physical controls with their event bits: POSITIONS, then ccw and cw.
extern const std::array<Bit, 19> BITS;
// The 21 bindable names: BITS, then zoom_ccw and zoom_cw.
extern const std::array<std::string_view, 21> KEYS;
// The settings page's three rows of keys.
extern const std::array<std::vector<std::string_view>, 3> ROWS;
// All event bits of the 19 physical controls.
inline constexpr std::uint32_t ALL_BITS = 0x74BFFF;

struct App {
  std::string_view id;
  std::string_view label;  // Chinese, shown to the user
  std::string_view english;
  std::vector<std::string_view> names;  // normalized identity names
};

// The profiles, office first; this order is the order of profiles everywhere.
extern const std::vector<App> APPS;
extern const std::set<std::string, std::less<>> BROWSERS;

struct Action {
  std::string_view name;
  std::string_view label;
};

// Bare action names in the order the settings page offers them.
extern const std::array<Action, 36> ACTIONS;

// Default layouts of the office and of the AI profiles.
extern const Layout OFFICE;
extern const Layout AI;

bool is_key(std::string_view control);                // one of the 21 bindable names
std::optional<int> bit_of(std::string_view control);  // event bit of a physical control
const App* app(std::string_view profile);             // nullptr when not a profile
bool is_profile(std::string_view profile);
const Action* action(std::string_view name);  // nullptr when not a bare action name

// A program label in comparable form: trimmed, last path component, case-folded, without one
// trailing ".exe" and then one trailing ".app".
std::string normalize_name(std::string_view value);

// The normalized application identifier, name and executable of fg, without empty ones.
std::set<std::string> identities(const Foreground& fg);

// The profile for a foreground program; aliases maps normalized names to profiles.
std::string identify(const Foreground& fg,
                     const std::map<std::string, std::string, std::less<>>& aliases);

// A fresh default layout; an unknown profile fails with "找不到此应用".
Layout defaults(std::string_view profile);

// Action name to fixed shortcut on this system, in the fixed-shortcut order.
OrderedMap<std::string> shortcuts(bool mac);

// The shortcut as shown to the user.
std::string display_shortcut(std::string_view value, bool mac);

// The short text on a key face; send is the document's send mode.
std::string hint(std::string_view profile, std::string_view action, bool mac,
                 std::string_view send);

}  // namespace corvane::layouts
