// The clients' table holds together: what an entry names exists in the vocabulary and the
// shortcut grammar, so a new client's entry cannot point at nothing.

#include "app/clients.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"

namespace corvane::clients {
namespace {

// Parses the keys under both values of the flag, because one entry serves both systems: a modifier
// that only one of them knows would throw in the other call.
void expect_shortcut(std::string_view keys) {
  EXPECT_NO_THROW(common::shortcut_parts(keys, false)) << keys;
  EXPECT_NO_THROW(common::shortcut_parts(keys, true)) << keys;
}

TEST(Clients, EntriesNameWhatExists) {
  for (const Client& c : all()) {
    SCOPED_TRACE(std::string(c.id));
    // Compares addresses, so two entries sharing an id fail here: find can return only one of
    // them.
    EXPECT_EQ(find(c.id), &c);
    EXPECT_FALSE(c.names.empty());
    for (const auto& [control, action] : c.layout) {
      EXPECT_TRUE(layouts::is_key(control)) << control;
      EXPECT_TRUE(layouts::action(action)) << action;
    }
    for (const Shortcut& s : c.shortcuts) {
      EXPECT_TRUE(layouts::action(s.action)) << s.action;
      expect_shortcut(s.keys);
      // The two hints come as a pair: both empty or both given.
      EXPECT_EQ(s.hint.empty(), s.mac_hint.empty()) << s.action;
      EXPECT_EQ(shortcut(c.id, s.action), &s);
    }
    // Empty means the client has no such shortcut; mac_newline below has no such exemption and
    // must parse.
    if (!c.new_chat_on_chat_surface.empty()) expect_shortcut(c.new_chat_on_chat_surface);
    expect_shortcut(c.mac_newline);
    for (std::string_view control : c.leased) {
      // A leased name is used twice, as a control with a bit in the lease mask and as an action,
      // so it must exist in both vocabularies.
      EXPECT_TRUE(layouts::bit_of(control)) << control;
      EXPECT_TRUE(layouts::action(control)) << control;
    }
  }
}

TEST(Clients, Lookups) {
  EXPECT_EQ(find("office"), nullptr);
  EXPECT_EQ(find(""), nullptr);
  EXPECT_EQ(shortcut("office", "stop"), nullptr);
  struct Case {
    const char* profile;
    const char* control;
    const char* action;
    bool leased;
  } cases[] = {
      {"grok", "dictate", "dictate", true},    {"grok", "top1", "dictate", false},
      {"grok", "dictate", "copy", false},      {"chatgpt", "dictate", "dictate", false},
      {"office", "dictate", "dictate", false}, {"nobody", "dictate", "dictate", false},
  };
  // For grok, dictate is leased only while it still performs dictate: rebound to copy, or with
  // dictate moved to top1, it is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.control + " " + c.action);
    EXPECT_EQ(always_leased(c.profile, c.control, c.action), c.leased);
  }
}

}  // namespace
}  // namespace corvane::clients
