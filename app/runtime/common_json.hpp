#pragma once
// The shortcut grammar's checks of JSON values, as the layout document and the settings page's
// commands hand them over. Apart from common.hpp so that code which only parses shortcuts or key
// codes does not parse the JSON library.

#include <string>
#include <string_view>

#include "app/runtime/common.hpp"
#include "base/json.hpp"

namespace corvane::common {

// shortcut_parts for a JSON value, which must be a string.
Shortcut shortcut_parts_json(const json::Value& value, bool mac);

// The value when it may be bound to control, else ValidationError.
std::string check_action(const json::Value& value, std::string_view control, bool mac);

}  // namespace corvane::common
