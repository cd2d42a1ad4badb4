#pragma once
// The layout document, layouts.json: everything the user set, in one JSON object of ten keys.
// A document is validated whole before it is stored, stored by an atomic replace, and a stored
// document that does not validate is reported and left exactly as it is.

#include <array>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/os.hpp"

namespace corvane::document {

// Normalized names of this system's own programs; they can never be aliases.
extern const std::array<std::string_view, 4> OWN;

// The ten keys in the order a new document is written.
extern const std::array<std::string_view, 10> KEYS;

// RM40_CONFIG when set and not empty, else the platform's per-user configuration folder's
// Corvane/layouts.json.
std::string config_path();

// A fresh document of defaults.
json::Value defaults();

// The document itself when it holds, else ValidationError with the first failed check's message.
// mac selects the shortcut grammar and key codes. Never changes the document. library_checked:
// doc's "macros" are the very programs of a document that passed, and are not checked again
// (they are most of a large document's checking, and depend on nothing else in it).
const json::Value& validate(const json::Value& doc, bool mac, bool library_checked = false);

// The stored form: UTF-8 without byte-order mark, non-ASCII as is, two-space indent, keys in
// insertion order.
std::string serialize(const json::Value& doc);

// Stores the document at path, creating its folder, and returns the bytes written. Throws
// IoError with the system's text. flush false skips forcing the data to the disk (benchmarks
// only).
std::string persist(const std::string& path, const json::Value& doc, bool flush = true);

// A document from outside, as a file holds it or as the page imports it: completed with the keys
// earlier editions lacked (bluetooth false, no single-key programs), then validated. Fails with
// the failed check's own message, a ValidationError.
json::Value complete(json::Value doc, bool mac);

// The document held by bytes: parsed and completed. Any failure is a ValidationError
// "配置读取失败，已保留原文件。" followed by its cause.
json::Value read(std::string_view bytes, bool mac);

// The document at path, or fresh defaults when nothing is there or it is not a regular file
// (nothing is written then). Fails like read, also when the path cannot be looked up for another
// reason than "not found" or the file cannot be read; the file is never touched. stored, when
// given, receives the file's bytes, or for defaults the bytes that storing them would write.
json::Value load(const std::string& path, bool mac, std::string* stored = nullptr);

// The code of every office control whose current action (its binding in bindings, else its
// default) has one, in control order: what the keypad's office layer is rewritten with.
json::Value office_codes(const json::Value& bindings, bool mac);

}  // namespace corvane::document
