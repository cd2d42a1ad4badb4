#include "app/board/board_json.hpp"

#include <utility>
#include <vector>

#include "app/texts.hpp"

namespace corvane::board {

int save_layout(Board& board, const json::Value& mapping, std::optional<std::string> platform) {
  // The system is checked first: an unknown one fails before a malformed mapping does.
  if (platform) platform_of(*platform);
  if (!mapping.is_object()) throw BoardError(texts::kNeedsMapping);
  std::vector<Board::Entry> entries;
  entries.reserve(mapping.size());
  for (const auto& [key, value] : mapping.items()) entries.push_back({key, json::integer(value)});
  return board.save_entries(entries, std::move(platform));
}

}  // namespace corvane::board
