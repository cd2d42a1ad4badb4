#pragma once
// The vocabulary's insertion-ordered map on its own, for headers that need the type and nothing
// else of the vocabulary (the keypad link's key maps).

#include <string>

#include <nlohmann/ordered_map.hpp>

namespace corvane::layouts {

// A map that keeps insertion order, as every control- and profile-keyed map must.
template <class V>
using OrderedMap = nlohmann::ordered_map<std::string, V>;

}  // namespace corvane::layouts
