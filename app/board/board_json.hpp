#pragma once
// The keypad link's JSON form: layouts given as JSON objects, as the tools and the failure-kind
// checks hand them over. Apart from board.hpp so that code which only talks to the keypad does
// not parse the JSON library.

#include <optional>
#include <string>

#include "app/board/board.hpp"
#include "base/json.hpp"

namespace corvane::board {

// Writes mapping, a JSON object of control name to integer keycode, as Board::save_layout does.
// Fails with BoardError on an unknown system, a mapping that is not an object, an unknown control
// or a code that is not a writable integer, before anything is sent.
int save_layout(Board& board, const json::Value& mapping,
                std::optional<std::string> platform = std::nullopt);

}  // namespace corvane::board
