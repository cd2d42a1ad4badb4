#pragma once
// The largest layout document: 200 single-key programs of 32 steps, all ten profiles with 21
// bindings each, and 21 pending office codes.

#include <string>
#include <string_view>

#include "app/engine/document.hpp"
#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/json.hpp"

namespace corvane::bench {

inline json::Value program(const std::string& profile, std::string_view control) {
  json::Value steps = json::Value::array();
  for (int i = 0; i < 31; ++i)
    steps.push_back({{"key", "Primary+Shift+F" + std::to_string(i % 12 + 1)}});
  steps.push_back({{"wait_ms", 40}});
  std::string id = profile + "." + std::string(control);
  return {{"version", 1},
          {"app", profile},
          {"control", std::string(control)},
          {"name", "程序 " + id},
          {"steps", steps}};
}

inline json::Value largest_document() {
  json::Value doc = document::defaults();
  // The nine AI profiles bind every key to its own program (189); office keys carry key codes,
  // so each can wait to be written into the keypad, and 11 office programs fill the library.
  for (const auto& app : layouts::APPS) {
    std::string profile(app.id);
    char letter = 'A';
    for (std::string_view key : layouts::KEYS) {
      std::string control(key), id = profile + "." + control;
      if (profile == "office") {
        std::string action = std::string("key:Primary+Alt+") + letter++;
        doc["bindings"][profile][control] = action;
        doc["pending"][control] = *common::qmk(action, false);
      } else {
        doc["bindings"][profile][control] = "program:" + id;
        doc["macros"][id] = program(profile, key);
      }
    }
  }
  for (std::string_view key : layouts::KEYS)
    if (doc["macros"].size() < 200)
      doc["macros"]["office." + std::string(key)] = program("office", key);
  return doc;
}

}  // namespace corvane::bench
