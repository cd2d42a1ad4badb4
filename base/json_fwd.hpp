#pragma once
// The JSON value's name without the JSON library, for headers that only pass values on by
// reference (base/json.hpp has the reader, the writer and the value itself).

#include <nlohmann/json_fwd.hpp>

namespace corvane::json {

using Value = nlohmann::ordered_json;

}  // namespace corvane::json
