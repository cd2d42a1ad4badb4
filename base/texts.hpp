#pragma once
// The base library's own sentences, shown to the user exactly as they stand (the service's are
// in app/texts.hpp).

namespace corvane::texts {

// Text and JSON.
inline constexpr char kNotUtf8[] = "文本不是有效的 UTF-8";
inline constexpr char kEmptySeparator[] = "分隔符不能为空";

// The pattern matcher.
inline constexpr char kBadPattern[] = "匹配规则无效";

}  // namespace corvane::texts
