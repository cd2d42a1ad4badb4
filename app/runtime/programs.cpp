/*
 * Turns pasted JSON into validated programs and runs them as a flat sequence of shortcuts and
 * pauses. read_document checks size and encoding, strips a fence when allowed, parses, and hands
 * the document to validate or validate_keyboard, which return a copy and leave their input
 * untouched. Validation, describe and run all use the same recursive expansion, so the steps that
 * were checked are the steps that get sent. Each validation passes one Accepted down through its
 * calls, and nothing in it outlives that call.
 */
#include "app/runtime/programs.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <set>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"

namespace corvane::programs {

// Written out rather than derived from the vocabulary tables so that it is constant-initialised.
const std::array<std::string_view, 36> KEYBOARD_EVENTS = {
    "top1",       "top2",       "top3",       "top4",       "top5",       "top6",
    "dial",       "middle1",    "middle2",    "middle3",    "middle4",    "middle5",
    "middle6",    "copy",       "dictate",    "enter",      "paste",      "ccw",
    "cw",         "top1.up",    "top2.up",    "top3.up",    "top4.up",    "top5.up",
    "top6.up",    "dial.up",    "middle1.up", "middle2.up", "middle3.up", "middle4.up",
    "middle5.up", "middle6.up", "copy.up",    "dictate.up", "enter.up",   "paste.up",
};

namespace {

constexpr std::size_t kLibraryLimit = 200;
constexpr std::size_t kNameLimit = 40;
constexpr std::size_t kShortcutLimit = 70;
constexpr int kMaxDepth = 3;

// Marked noreturn so that functions such as checked_name may end in a call to it without a return
// value.
[[noreturn]] void fail(const char* message) { throw ValidationError(message); }

// True when the object's member names are exactly the given ones, in any order.
bool has_members(const json::Value& v, std::initializer_list<std::string_view> names) {
  if (!v.is_object() || v.size() != names.size()) return false;
  // Member names are unique, so each one being among names means the sets are equal.
  for (const auto& member : v.get_ref<const json::Value::object_t&>())
    if (std::find(names.begin(), names.end(), std::string_view(member.first)) == names.end())
      return false;
  return true;
}

// Both bounds are inclusive. A value that is no integer and one outside the range both come back
// empty, so callers need one message for the two.
std::optional<std::int64_t> integer_in(const json::Value& v, std::int64_t low, std::int64_t high) {
  auto n = json::integer(v);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

bool is_string(const json::Value& v, std::string_view s) {
  return v.is_string() && v.get_ref<const std::string&>() == s;
}

// The name rule; returns the trimmed name.
std::string checked_name(const json::Value& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::string trimmed = text::trim(s);
    // Length and printability are tested on the text before trimming: 39 letters followed by two
    // spaces count as 41 and fail, although the trimmed name would fit.
    if (!trimmed.empty() && text::length(s) <= kNameLimit && text::printable(s)) return trimmed;
  }
  fail(texts::kProgramName);
}

// The shortcut texts one validation has already accepted, per system: a library repeats a few
// shortcuts thousands of times, and parsing them is what its validation spends its time on.
// The grammar is a pure function of the text and the system, so a text accepted once passes
// again; only acceptances are kept, so the first failure is still met where it was.
class Accepted {
 public:
  void check(const std::string& shortcut, bool mac) {
    // The flag is the array index: 0 for Windows, 1 for macOS. The sets stay apart because
    // acceptance on one system says nothing about the other.
    std::set<std::string, std::less<>>& seen = texts_[mac];
    if (seen.contains(shortcut)) return;
    // The result is dropped; the call is made for its exception, which skips the insert below.
    common::shortcut_parts(shortcut, mac);
    seen.insert(shortcut);
  }

 private:
  std::array<std::set<std::string, std::less<>>, 2> texts_;
};

// Declared ahead because expand_into and expand_list call each other for nested lists.
void expand_into(const json::Value& steps, bool mac, int depth, std::vector<Item>& items,
                 Accepted& accepted);

std::vector<Item> expand_list(const json::Value& steps, bool mac, int depth, Accepted& accepted) {
  std::vector<Item> items;
  expand_into(steps, mac, depth, items, accepted);
  return items;
}

// For callers with a single list to expand; the accepted texts are forgotten when it returns.
std::vector<Item> expand_list(const json::Value& steps, bool mac, int depth) {
  Accepted accepted;
  return expand_list(steps, mac, depth, accepted);
}

// Appends the expansion of one list to items. The outermost list normally has depth 0 and each
// repeat or system branch adds one, so lists at depths 0 to 3 pass and a list at depth 4 fails.
// The null that steps_of returns for absent steps fails the first test here too.
void expand_into(const json::Value& steps, bool mac, int depth, std::vector<Item>& items,
                 Accepted& accepted) {
  if (!steps.is_array() || steps.empty() || steps.size() > MAX_ITEMS || depth > kMaxDepth)
    fail(texts::kStepCount);
  for (const json::Value& step : steps) {
    if (!step.is_object()) fail(texts::kStepObject);
    // Members must fit a form exactly, so a step holding both key and wait_ms matches no branch
    // and ends in the kStepKinds failure.
    if (has_members(step, {"key"})) {
      const json::Value& key = step["key"];
      // The type is tested first because get_ref throws its own error on a value that is not a
      // string. The length cap comes before the grammar, so overlong text is not parsed.
      if (!key.is_string() || text::length(key.get_ref<const std::string&>()) > kShortcutLimit)
        fail(texts::kBadStepShortcut);
      accepted.check(key.get_ref<const std::string&>(), mac);
      items.push_back({Item::Kind::key, key.get<std::string>(), 0});
    } else if (has_members(step, {"wait_ms"})) {
      // A pause of 0 is allowed and still takes up one item. The upper bound also guarantees that
      // the cast to int below loses nothing.
      auto ms = integer_in(step["wait_ms"], 0, MAX_WAIT_MS);
      if (!ms) fail(texts::kWaitRange);
      items.push_back({Item::Kind::wait, {}, static_cast<int>(*ms)});
    } else if (has_members(step, {"repeat", "steps"})) {
      auto times = integer_in(step["repeat"], 1, 8);
      if (!times) fail(texts::kRepeatRange);
      // The inner list is expanded once and then copied. It holds at most 32 items, so with 8
      // rounds items can reach 32 + 256 = 288 before the check at the end of the loop body. Eight
      // repeats of eight repeats of one key give 64 and fail there.
      std::vector<Item> inner = expand_list(step["steps"], mac, depth + 1, accepted);
      for (std::int64_t i = 0; i < *times; ++i)
        items.insert(items.end(), inner.begin(), inner.end());
    } else if (has_members(step, {"mac", "windows"})) {
      // Expanded on its own: its item limit counts its own items, like a repeat's list.
      std::vector<Item> inner =
          expand_list(step[mac ? "mac" : "windows"], mac, depth + 1, accepted);
      items.insert(items.end(), inner.begin(), inner.end());
    } else {
      fail(texts::kStepKinds);
    }
    // Tested after each step rather than once at the end, so a long list stops growing at the
    // first step that passes the limit.
    if (items.size() > MAX_ITEMS) fail(texts::kExpandedLimit);
  }
}

// Returns a reference into program, or to a static null when there are no steps, so the result
// must not outlive program.
const json::Value& steps_of(const json::Value& program) {
  static const json::Value none;
  if (program.is_object())
    if (auto it = program.find("steps"); it != program.end()) return *it;
  return none;
}

// Python's str.splitlines() boundaries.
bool line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\x1c' || c == U'\x1d' ||
         c == U'\x1e' || c == U'\x85' || c == U'\u2028' || c == U'\u2029';
}

// The break characters are left out of the lines, and a break at the very end adds no empty line.
// In "a\r\nb" the \r closes "a", the \n is skipped with it, and "b" follows as the second line.
std::vector<std::u32string> split_lines(const std::u32string& s) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!line_break(s[i])) continue;
    lines.push_back(s.substr(start, i - start));
    if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// Strips a Markdown code fence around the whole text, as AI clients like to add.
std::string unfenced(const std::string& trimmed) {
  // The caller has seen the text start with a fence, so there is at least one line and front() and
  // back() are valid. A lone "```" is both first and last line and yields an empty body, which is
  // left to the parser.
  std::vector<std::u32string> lines = split_lines(text::decode(trimmed));
  std::string first = text::lower(text::trim(text::encode(lines.front())));
  std::string last = text::trim(text::encode(lines.back()));
  if ((first != "```" && first != "```json") || last != "```") fail(texts::kWholeProgram);
  std::string inner;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i > 1) inner += '\n';
    inner += text::encode(lines[i]);
  }
  return inner;
}

// Python's == 1, where true and 1.0 are equal to 1.
bool equals_one(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return json::integer(v) == 1;
  if (v.is_number_float()) return v.get<double>() == 1.0;
  return false;
}

}  // namespace

bool is_event(std::string_view name) {
  return std::find(KEYBOARD_EVENTS.begin(), KEYBOARD_EVENTS.end(), name) != KEYBOARD_EVENTS.end();
}

// A caller's depth counts towards the nesting limit: with 3 a flat list still expands, but a
// repeat inside it fails.
std::vector<Item> expand(const json::Value& steps, bool mac, int depth) {
  return expand_list(steps, mac, depth);
}

namespace {

// The validations below share one Accepted for everything they check.

void checked_steps(const json::Value& steps, Accepted& accepted) {
  // Each pass sees only its own branch of a mac/windows step, so both are needed. A list whose
  // only key sits under "mac" passes the first round and fails the second with kNeedsShortcut.
  for (bool mac : {true, false}) {
    std::int64_t waited = 0;
    bool keyed = false;
    for (const Item& item : expand_list(steps, mac, 0, accepted)) {
      if (item.kind == Item::Kind::key)
        keyed = true;
      else
        waited += item.ms;
    }
    if (!keyed) fail(texts::kNeedsShortcut);
    // Each pause was bounded alone during expansion; this bounds their sum after repeats are
    // unrolled. Pauses of 5000 and 4000 are fine singly but total 9000 and fail.
    if (waited > MAX_WAIT_MS) fail(texts::kWaitTotal);
  }
}

// The checks of validate_keyboard; the result is the trimmed name.
std::string checked_keyboard(const json::Value& document, Accepted& accepted) {
  // The member test comes first because operator[] on a const object requires the member to exist.
  // An empty result of json::integer compares unequal to 2, so a version that is no integer fails
  // here as well.
  if (!has_members(document, {"kind", "version", "name", "events"}) ||
      !is_string(document["kind"], "keyboard") || json::integer(document["version"]) != 2)
    fail(texts::kKeyboardProgramFields);
  const json::Value& events = document["events"];
  // Events may be left out, but at least one must be present and every name must be a known event.
  if (!events.is_object() || events.empty() ||
      !std::all_of(events.items().begin(), events.items().end(),
                   [](const auto& e) { return is_event(e.key()); }))
    fail(texts::kKeyboardProgramEvents);
  for (const auto& [event, steps] : events.items()) checked_steps(steps, accepted);
  return checked_name(document["name"]);
}

// value() throws on anything but an object, hence the first test; a missing kind becomes null and
// compares as no match.
bool is_keyboard(const json::Value& document) {
  return document.is_object() && is_string(document.value("kind", json::Value()), "keyboard");
}

// The checks of validate; the result is the trimmed name.
std::string checked_program(const json::Value& document, Accepted& accepted) {
  // Must precede the member test below, which refuses any document that has a kind.
  if (is_keyboard(document)) return checked_keyboard(document, accepted);
  if (!has_members(document, {"version", "app", "control", "name", "steps"}))
    fail(texts::kKeyProgramFields);
  if (json::integer(document["version"]) != 1) fail(texts::kProgramVersion);
  const json::Value& app = document["app"];
  if (!app.is_string() || !layouts::is_profile(app.get_ref<const std::string&>()))
    fail(texts::kNoTargetLayout);
  const json::Value& control = document["control"];
  if (!control.is_string() || !layouts::is_key(control.get_ref<const std::string&>()))
    fail(texts::kNoTargetKey);
  // The order of checks decides which message is reported: here a bad name is met before bad
  // steps, whereas checked_keyboard looks at the steps first.
  std::string name = checked_name(document["name"]);
  checked_steps(document["steps"], accepted);
  return name;
}

json::Value renamed(const json::Value& document, std::string name) {
  json::Value copy = document;
  copy["name"] = std::move(name);
  return copy;
}

}  // namespace

void validate_steps(const json::Value& steps) {
  Accepted accepted;
  checked_steps(steps, accepted);
}

json::Value validate(const json::Value& document) {
  Accepted accepted;
  return renamed(document, checked_program(document, accepted));
}

json::Value validate_keyboard(const json::Value& document) {
  Accepted accepted;
  return renamed(document, checked_keyboard(document, accepted));
}

namespace {

// The checks of stored(); copies, when given, receives the validated programs.
void check_library(const json::Value& library, json::Value* copies) {
  if (!library.is_object() || library.size() > kLibraryLimit) fail(texts::kBadLibrary);
  Accepted accepted;
  for (const auto& [id, value] : library.items()) {
    // Comes before the filing test because identifier needs app and control. A keyboard program
    // has neither, so that test asks is_keyboard first and never reaches identifier for it.
    std::string name = checked_program(value, accepted);
    // A program that passed is a keyboard program exactly when it names a kind.
    if (is_keyboard(value) || id != identifier(value)) fail(texts::kProgramElsewhere);
    if (copies) (*copies)[id] = renamed(value, std::move(name));
  }
}

}  // namespace

json::Value stored(const json::Value& library) {
  // Starts as an empty object, so an empty library comes back as {} and not as null.
  json::Value out = json::Value::object();
  check_library(library, &out);
  return out;
}

void check_stored(const json::Value& library) { check_library(library, nullptr); }

std::string identifier(const json::Value& program) {
  // Presence of both members is settled before either type is looked at: {"app": 5} reports the
  // missing control, not the bad app.
  for (const char* member : {"app", "control"})
    if (!program.is_object() || !program.contains(member)) throw MissingField(member);
  std::optional<std::string> app = json::string(program["app"]);
  if (!app) fail(texts::kNoTargetLayout);
  std::optional<std::string> control = json::string(program["control"]);
  if (!control) fail(texts::kNoTargetKey);
  return *app + "." + *control;
}

json::Value read_document(std::string_view raw, bool allow_fences, bool single) {
  // Counts raw bytes, including surrounding white space and any fence, before work is spent on the
  // text.
  if (raw.size() > DOCUMENT_LIMIT) fail(texts::kProgramSize);
  // Text that is not UTF-8 cannot be JSON.
  if (!text::valid_utf8(raw)) fail(texts::kBadProgramJson);
  std::string body = text::trim(raw);
  // With allow_fences false a fenced text goes to the parser as it is and fails there as bad JSON.
  if (allow_fences && body.starts_with("```")) body = unfenced(body);
  json::Value document;
  try {
    // A repeated member has to be caught during parsing, because the finished object holds one
    // value per name and no longer shows the repeat.
    document = json::parse(body, {.reject_duplicates = true});
  } catch (const json::DuplicateMember&) {
    fail(texts::kRepeatedField);
  } catch (const json::SyntaxError&) {
    fail(texts::kBadProgramJson);
  } catch (const TooDeepError&) {
    fail(texts::kBadProgramJson);
  }
  if (!single) return validate_keyboard(document);
  // validate alone would also accept a keyboard program. Those carry version 2, so asking for
  // version 1 first keeps them out and gives a message that fits.
  if (!document.is_object() || !equals_one(document.value("version", json::Value())))
    fail(texts::kNeedsKeyProgram);
  return validate(document);
}

json::Value read_document(const json::Value& text, bool allow_fences, bool single) {
  if (!text.is_string()) fail(texts::kProgramSize);
  return read_document(std::string_view(text.get_ref<const std::string&>()), allow_fences, single);
}

// An exact match for std::string, so the call needs no choice between converting to string_view
// and to json::Value.
json::Value read_document(const std::string& text, bool allow_fences, bool single) {
  return read_document(std::string_view(text), allow_fences, single);
}

json::Value read_document(const char* text, bool allow_fences, bool single) {
  // Building a string_view from a null pointer is undefined, so null is reported as missing text.
  if (!text) fail(texts::kProgramSize);
  return read_document(std::string_view(text), allow_fences, single);
}

// Expands without the total wait and shortcut checks, but a malformed or absent step list still
// throws.
std::vector<std::string> describe(const json::Value& program, bool mac) {
  std::vector<std::string> texts;
  for (const Item& item : expand_list(steps_of(program), mac, 0))
    texts.push_back(item.kind == Item::Kind::key ? item.text : texts::wait_step(item.ms));
  return texts;
}

bool run(const json::Value& program, bool mac, const std::function<bool()>& still_selected,
         const std::function<bool(const std::string&)>& send,
         const std::function<bool(double)>& interrupted) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSlice{50};
  // The whole list is expanded before the first item runs, so a bad step throws before anything
  // has been sent.
  for (const Item& item : expand_list(steps_of(program), mac, 0)) {
    if (!still_selected()) return false;
    if (item.kind == Item::Kind::key) {
      // A refused send ends the run; items already sent are not undone.
      if (!send(item.text)) return false;
      continue;
    }
    // Time left is measured against a fixed deadline on a steady clock, so slices that overrun do
    // not add up and changes to the system time have no effect. A pause of 120 ms asks for about
    // 50, 50 and 20 ms; one of 0 skips the loop.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(item.ms);
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
      // Converted to seconds for the callback, 50 ms becoming 0.05. The selection is asked after
      // the wait, so a change during the slice is noticed.
      std::chrono::duration<double> slice = std::min<Clock::duration>(kSlice, left);
      if (interrupted(slice.count()) || !still_selected()) return false;
    }
  }
  return true;
}

}  // namespace corvane::programs
