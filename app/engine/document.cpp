/*
 * Carries the layout document between its stored bytes and a checked JSON value. Reading runs from
 * load through read and complete to validate, so an absent newer key is filled in before the key
 * set is checked. Writing runs through serialize and persist, which does not validate: the caller
 * must have done so first. No mutable state is kept here, so each result follows from the
 * arguments, the environment and the disk. Failed checks surface as ValidationError.
 */
#include "app/engine/document.hpp"

#include <algorithm>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "app/runtime/common_json.hpp"
#include "app/runtime/programs.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"

namespace corvane::document {

const std::array<std::string_view, 4> OWN = {
    "corvane",
    "com.corvane.desktop",
    "com.corvane.desktop.core",
    "corvane-windows",
};

// validate accepts exactly this set, so a key added here also has to be set in defaults and filled
// in by complete, or documents already stored would no longer load.
const std::array<std::string_view, 10> KEYS = {
    "version", "enabled", "bindings", "aliases",   "pending",
    "send",    "program", "using",    "bluetooth", "macros",
};

namespace {

constexpr std::size_t kAliasLimit = 200;

[[noreturn]] void fail(const char* message) { throw ValidationError(message); }

bool is_own(std::string_view name) { return std::find(OWN.begin(), OWN.end(), name) != OWN.end(); }

// The layout document's version is a number equal to 1 (1.0 too); a boolean is not a number.
bool version_one(const json::Value& v) {
  if (v.is_number_integer()) return json::integer(v) == 1;
  return v.is_number_float() && v.get<double>() == 1.0;
}

bool is_send_mode(const json::Value& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s == "auto" || s == "enter" || s == "primary_enter";
}

void check_aliases(const json::Value& aliases) {
  for (const auto& [alias, profile] : aliases.items()) {
    std::size_t n = text::length(alias);
    // An alias must already be in normalized form, because foreground names are normalized before
    // they are looked up. The string test has to precede get_ref, which throws on another type.
    bool ok = n >= 1 && n <= kAliasLimit && layouts::normalize_name(alias) == alias &&
              !is_own(alias) && !layouts::BROWSERS.count(alias) && profile.is_string() &&
              layouts::is_profile(profile.get_ref<const std::string&>());
    if (!ok) fail(texts::kNeedsProgramName);
  }
}

// The office action a control carries now: the user's binding, else the default.
std::string office_action(const json::Value& bindings, const std::string& control) {
  // The contains tests come first because operator[] on a const object must not be given a missing
  // key. A control with no string binding falls through to the default.
  if (bindings.is_object() && bindings.contains("office") && bindings["office"].is_object())
    if (auto bound = json::string(bindings["office"].value(control, json::Value()))) return *bound;
  auto it = layouts::OFFICE.find(control);
  return it == layouts::OFFICE.end() ? std::string() : it->second;
}

// A waiting code must be the one its control's current action yields: if the action gives 41, a
// pending 40 is refused. Whoever changes an office binding must therefore update or erase its
// pending entry in the same document.
void check_pending(const json::Value& pending, const json::Value& bindings, bool mac) {
  for (const auto& [control, value] : pending.items()) {
    auto code = json::integer(value);
    bool ok = code && layouts::is_key(control);
    if (ok) {
      auto expected = common::qmk(office_action(bindings, control), mac);
      ok = expected && *expected == *code;
    }
    if (!ok) fail(texts::kStalePending);
  }
}

// An error text that is safe to put into JSON: bytes that are not UTF-8 become '?'.
std::string printable_cause(std::string cause) {
  if (!text::valid_utf8(cause))
    for (char& c : cause)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return cause;
}

[[noreturn]] void load_failed(const std::string& cause) {
  throw ValidationError(std::string(texts::kLoadFailed) + printable_cause(cause));
}

}  // namespace

std::string config_path() {
  // An empty variable counts as unset, here and for APPDATA below.
  if (auto path = os::env("RM40_CONFIG"); path && !path->empty()) return *path;
  std::string_view system = os::platform();
  std::string folder;
  if (system == "win32") {
    auto appdata = os::env("APPDATA");
    folder = appdata && !appdata->empty() ? *appdata : os::home();
  } else if (system == "darwin") {
    folder = os::join(os::join(os::home(), "Library"), "Application Support");
  } else {
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    auto xdg = os::env("XDG_CONFIG_HOME");
    folder = xdg && xdg->starts_with('/') ? *xdg : os::join(os::home(), ".config");
  }
  return os::join(os::join(folder, "Corvane"), "layouts.json");
}

// load returns this without validating it, so the values must satisfy validate by themselves;
// "using" is false because "program" is null.
json::Value defaults() {
  json::Value doc = json::Value::object();
  doc["version"] = 1;
  doc["enabled"] = true;
  doc["bindings"] = json::Value::object();
  doc["aliases"] = json::Value::object();
  doc["pending"] = json::Value::object();
  doc["send"] = "auto";
  doc["program"] = nullptr;
  doc["using"] = false;
  doc["bluetooth"] = false;
  doc["macros"] = json::Value::object();
  return doc;
}

// The order of checks matters: later lookups rely on the keys and types established earlier. The
// result refers to the argument, so it must not outlive it.
const json::Value& validate(const json::Value& doc, bool mac, bool library_checked) {
  // Equal size plus the presence of every key means there are no extras: the ten keys and one
  // unknown make 11 and fail.
  if (!doc.is_object() || doc.size() != KEYS.size() ||
      !std::all_of(KEYS.begin(), KEYS.end(), [&](std::string_view k) { return doc.contains(k); }) ||
      !version_one(doc["version"]))
    fail(texts::kNotOurDocument);
  if (!doc["bluetooth"].is_boolean() || !doc["enabled"].is_boolean() ||
      !doc["using"].is_boolean() || !is_send_mode(doc["send"]))
    fail(texts::kBadLayoutSettings);
  const json::Value& aliases = doc["aliases"];
  const json::Value& bindings = doc["bindings"];
  const json::Value& pending = doc["pending"];
  if (!aliases.is_object() || !bindings.is_object() || !pending.is_object())
    fail(texts::kBadLayouts);
  const json::Value& library = doc["macros"];
  if (!library_checked) programs::check_stored(library);
  for (const auto& [profile, layout] : bindings.items()) {
    if (!layouts::is_profile(profile) || !layout.is_object()) fail(texts::kNoSuchApp);
    for (const auto& [control, action] : layout.items()) {
      std::string id = profile + "." + control;
      // A binding may name only the program stored for its own place: "program:office.dial" passes
      // at control "dial" of "office" if the library holds "office.dial". Elsewhere it goes to
      // check_action.
      if (action.is_string() && action.get_ref<const std::string&>() == "program:" + id &&
          library.contains(id))
        continue;
      common::check_action(action, control, mac);
    }
  }
  check_aliases(aliases);
  // Runs after the bindings loop, since the expected codes are derived from those actions.
  check_pending(pending, bindings, mac);
  const json::Value& program = doc["program"];
  if (!program.is_null()) programs::validate_keyboard(program);
  if (doc["using"].get<bool>() && program.is_null()) fail(texts::kImportProgramFirst);
  return doc;
}

std::string serialize(const json::Value& doc) { return json::dump_pretty(doc, 2); }

// Serializing comes before any disk access, so a failure there leaves folder and file as they
// were.
std::string persist(const std::string& path, const json::Value& doc, bool flush) {
  std::string bytes = serialize(doc);
  os::make_dirs(os::parent(path));
  os::store(path, bytes, {.flush = flush});
  return bytes;
}

json::Value complete(json::Value doc, bool mac) {
  try {
    // Anything but an object goes to validate as it is; assigning a key to a null value would turn
    // it into an object.
    if (doc.is_object()) {
      // Earlier editions had neither the connection choice nor the single-key library.
      if (!doc.contains("bluetooth")) doc["bluetooth"] = false;
      if (!doc.contains("macros")) doc["macros"] = json::Value::object();
    }
    // The result is ignored and doc returned instead, which moves the local value rather than
    // copying through a const reference.
    validate(doc, mac);
    return doc;
  } catch (const nlohmann::json::exception& e) {
    throw ValidationError(printable_cause(e.what()));
  }
}

json::Value read(std::string_view bytes, bool mac) {
  try {
    return complete(json::parse(bytes), mac);
  } catch (const Error& e) {
    load_failed(e.what());
  } catch (const nlohmann::json::exception& e) {
    load_failed(e.what());
  }
}

json::Value load(const std::string& path, bool mac, std::string* stored) {
  std::string bytes;
  try {
    // Only a document that is not there starts from the defaults; one that cannot be looked at
    // is the user's and must not be replaced by them.
    os::Kind kind = os::kind_of(path);
    if (kind != os::Kind::file) {
      json::Value fresh = defaults();
      if (stored) *stored = serialize(fresh);
      return fresh;
    }
    bytes = os::read_file(path);
  } catch (const Error& e) {
    load_failed(e.what());
  }
  // Called outside the try block because its failures already carry the load prefix and would get
  // it twice.
  json::Value doc = read(bytes, mac);
  // Set only on success, and after read, which views these bytes. They are the file's own and can
  // differ from serialize(doc), for instance when complete added "macros".
  if (stored) *stored = std::move(bytes);
  return doc;
}

// Derives codes just as check_pending does, so the result can serve as "pending" beside the same
// bindings and mac. Controls whose action has no code are left out.
json::Value office_codes(const json::Value& bindings, bool mac) {
  json::Value codes = json::Value::object();
  // The qualifier matters: these are the control names, not this namespace's KEYS.
  for (std::string_view key : layouts::KEYS) {
    const std::string control(key);
    if (auto code = common::qmk(office_action(bindings, control), mac)) codes[control] = *code;
  }
  return codes;
}

}  // namespace corvane::document
