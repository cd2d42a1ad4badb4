#pragma once
// The service's JSON reader and writer. The reader is strict where the stored documents and the
// HTTP API rely on it: a byte-order mark is a syntax error, nesting is bounded, repeated member
// names can be refused, and integers stay distinct from floats and booleans. Objects keep their
// insertion order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/json_fwd.hpp"

namespace corvane::json {

// Value (nlohmann::ordered_json) is named in base/json_fwd.hpp.

// Nesting beyond this many arrays and objects fails with TooDeepError.
inline constexpr int kMaxDepth = 512;

// Malformed JSON, including a leading byte-order mark and invalid UTF-8.
class SyntaxError : public ValidationError {
 public:
  using ValidationError::ValidationError;
};

// An object names the same member twice (compared after unescaping).
class DuplicateMember : public ValidationError {
 public:
  using ValidationError::ValidationError;
};

struct ReadOptions {
  bool reject_duplicates = false;  // otherwise the last value wins
  int max_depth = kMaxDepth;
};

// Parses one complete JSON text. Throws SyntaxError, DuplicateMember or TooDeepError.
Value parse(std::string_view text, ReadOptions options = {});

// Compact UTF-8 text with non-ASCII characters as they are. A string that is not UTF-8 is a
// ValidationError, in dump_pretty too.
std::string dump(const Value& value);

// Compact text as dump() writes it, except that bytes which are not UTF-8 become U+FFFD instead of
// failing: for replies, which must always go out (a parser's message may quote the bad bytes).
std::string dump_replacing(const Value& value);

// Indented text (two spaces by default) in insertion order, as documents are stored.
std::string dump_pretty(const Value& value, int indent = 2);

// An integer written without fraction or exponent; never a boolean.
bool is_integer(const Value& value);

// The integer value when is_integer() holds and it fits in int64_t.
std::optional<std::int64_t> integer(const Value& value);

// The text of a string value, or nothing.
std::optional<std::string> string(const Value& value);

}  // namespace corvane::json
