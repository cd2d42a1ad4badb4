#pragma once
// The label cases of the thinking-level rules that exist twice, in C++ and in the worker script
// (tests/app/runtime/think_levels_cases.json), read once: both suites check their side against the
// same rows. A case's entry is a client's (think_levels::CLIENTS) or one of the file's own
// "entries".

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/runtime/think_levels.hpp"
#include "base/json.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::test_support {

class LabelCases {
 public:
  static const LabelCases& get() {
    static const LabelCases cases;
    return cases;
  }

  const json::Value& operator[](const char* section) const { return data_.at(section); }

  const think_levels::Entry& entry(const std::string& name) const {
    if (auto own = entries_.find(name); own != entries_.end()) return own->second;
    return think_levels::CLIENTS.at(name);
  }

 private:
  LabelCases() {
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    data_ = json::parse(slurp(std::filesystem::path(source ? source : ".") /
                              "tests/app/runtime/think_levels_cases.json"));
    for (const auto& [name, e] : data_.at("entries").items()) {
      think_levels::Entry entry;
      entry.ordered = e.value("ordered", false);
      entry.fast = e.value("fast", std::vector<std::string>{});
      entry.auto_ = e.value("auto", std::vector<std::string>{});
      entry.deep = e.value("deep", std::vector<std::string>{});
      entries_[name] = entry;
    }
  }

  json::Value data_;
  std::map<std::string, think_levels::Entry> entries_;
};

}  // namespace corvane::test_support
