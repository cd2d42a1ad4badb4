#pragma once
// Thinking levels: the pure rules with which a native layer reads a client's model or effort
// picker, over each client's levels from the clients' table (how to find the picker, whether the
// levels sit in a menu or on a slider, and which entry means which level).

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/ordered_map.hpp>

#include "app/clients.hpp"

namespace corvane::think_levels {

// "fast", "auto", "deep".
extern const std::array<std::string_view, 3> LEVELS;
// think_fast, think_auto, think_deep to their levels.
extern const std::map<std::string, std::string, std::less<>> ACTION_LEVEL;
// The window action a thinking action becomes when the client has nothing to switch.
extern const std::map<std::string, std::string, std::less<>> FALLBACK;
// Picker patterns that several clients share.
extern const std::vector<std::string>& COMMON_PICKERS;
// Marks of a client's recommended or default entry.
extern const std::vector<std::string> RECOMMENDED;

// How one client offers its levels (its entry in the clients' table).
using Entry = clients::Levels;

// Profile to entry, for the nine AI clients, in profile order.
extern const nlohmann::ordered_map<std::string, Entry>& CLIENTS;

// The client's entry, or nullptr when it has nothing to switch (no entry, or no fast words).
const Entry* spec(std::string_view profile);

// The label with no-break spaces read as spaces, white space runs collapsed to one space, trimmed.
std::string clean(std::string_view label);
// The comparison key: clean, then full case folding.
std::string key(std::string_view label);

// Whole-entry match of a menu label against a level word (see matches() in the source).
bool matches(std::string_view label, std::string_view alias);
// The label carries one of the RECOMMENDED marks.
bool recommended(std::string_view label);

// Every level word of the entry (fast, then auto, then deep) that does not begin with "@".
std::vector<std::string> level_words(const Entry& entry);
// The entries of a menu that are thinking levels: the non-empty cleaned labels, all of them when
// the entry is ordered, else those that match a level word.
std::vector<std::string> level_items(const std::vector<std::string>& items, const Entry& entry);
// One level entry or none.
bool nothing_to_switch(const std::vector<std::string>& items, const Entry& entry);
// The index among items (level items in menu order) of the entry to choose for level, or none.
std::optional<std::size_t> pick(const std::vector<std::string>& items, std::string_view level,
                                const Entry& entry);

// A slider's spoken status, e.g. "Medium，第 2 项，共 6 项。".
struct Status {
  std::string name;
  int index = 0;  // 1-based
  int count = 0;
  bool operator==(const Status&) const = default;
};
// The two status forms as Perl-compatible patterns, matched from the start of the cleaned text
// (the second without regard to case), for readers with a regular-expression engine;
// parse_status applies the same forms over code points.
extern const std::array<std::string_view, 2> STATUS;
// The reading, when 1 <= index <= count <= 32; else none.
std::optional<Status> parse_status(std::string_view text);

// A slider step's name is the level: its key equals one of the level's words or ends with a
// space followed by one.
bool slider_name(std::string_view name, const Entry& entry, std::string_view level);
// The cleaned label is not empty and one of the entry's picker patterns (pattern::search) is
// found in it.
bool picker_match(std::string_view label, const Entry& entry);
// Arrow presses from step index (1-based) of count to the level's end of a slider; negative is
// to the left. 0 for auto, which the native layer walks instead.
int steps_to(std::string_view level, int index, int count);

}  // namespace corvane::think_levels
