// Each client's entry of the thinking-level table against its published value, written out here
// by hand: picker patterns, slider and submenu names, the ordered flag and the level words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/think_levels.hpp"

namespace corvane::think_levels {
namespace {

using Strings = std::vector<std::string>;

// The expected shared patterns, in table order. In the first, the verb, the article and the suffix
// are all optional, so "model", "switch model" and "open the mode picker" match in full. The
// second requires a suffix and the third a leading verb, so a bare "模型" matches neither of them.
const Strings kCommon = {
    R"(^(?:open |switch |select |choose |change )?(?:the )?(?:model|mode)(?: picker| selector| menu| switcher)?$)",
    R"(^(?:模型|模式)(?:选择器|选择|切换|菜单)$)",
    R"(^(?:选择|切换)(?:模型|模式)$)",
};

// Builds an expected picker list by copying kCommon and putting the client's own patterns after
// it. The order matters because vector equality is positional: the same patterns with the own ones
// first would fail the comparison.
Strings common_then(const Strings& own) {
  Strings out = kCommon;
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

// One expected client: the key to look up in CLIENTS and the whole entry it should hold. Fields a
// row does not name keep the defaults of Entry, so grok's empty braces expect an entry with
// nothing set.
struct Row {
  const char* profile;
  Entry entry;
};

TEST(ThinkLevelsTables, SharedLists) {
  // Compared as a list of its own, so that a change to the shared patterns fails here as well as
  // in the clients that build on them.
  EXPECT_EQ(COMMON_PICKERS, kCommon);
  EXPECT_EQ(RECOMMENDED, (Strings{"recommended", "default", "推荐", "默认", "預設", "建議"}));
  // Copied into a vector because LEVELS is compared with a list literal; the order fast, auto,
  // deep is part of the expectation.
  EXPECT_EQ(std::vector<std::string_view>(LEVELS.begin(), LEVELS.end()),
            (std::vector<std::string_view>{"fast", "auto", "deep"}));
}

TEST(ThinkLevelsTables, Clients) {
  const std::vector<Row> table = {
      {"chatgpt",
       {.hotkey = "Ctrl+Shift+M",
        .picker = {R"(^(?:gpt|chatgpt|o\d)\b)", R"(^model[:：])"},
        .slider = {"强度", "Intensity", "Effort", "Reasoning effort", "推理强度", "思考强度",
                   "強度"},
        .ordered = true,
        .fast = {"@first"},
        .auto_ = {"Auto", "自动", "Standard", "标准", "標準", "Medium", "中等", "Think", "Thinking",
                  "思考"},
        .deep = {"@last"}}},
      {"claude",
       {.picker = {R"(^model[:：])", R"(^模型[:：])"},
        .submenu = {"Effort", "思考强度", "推理强度", "努力程度", "强度"},
        .ordered = true,
        .fast = {"Low", "低", "@first"},
        .auto_ = {"@recommended", "Medium", "中", "中等", "Default", "默认"},
        .deep = {"@last"}}},
      {"grok", {}},
      {"gemini",
       {.picker = common_then({R"(^(?:fast|thinking|pro|auto|快速|思考|自动|專業|专业)$)",
                               R"(thinking level|思考程度|思考等级)"}),
        .fast = {"Low", "低", "Fast", "快速"},
        .auto_ = {"Auto", "自动", "Medium", "中", "中等"},
        .deep = {"High", "高", "Pro", "专业", "Deep Think", "深度思考"}}},
      {"doubao",
       {.picker = common_then({R"(^(?:快速|专家|专家模式|自动|深度思考)$)"}),
        .fast = {"快速", "快速模式"},
        .auto_ = {"自动", "智能", "@recommended", "快速", "快速模式"},
        .deep = {"专家", "专家模式", "深度思考"}}},
      {"deepseek",
       {.picker = common_then({R"(^(?:thinking|思考|reasoning|推理)(?:[:： ].*)?$)",
                               R"(^(?:off|low|high|max|关闭|低|高|最高)$)"}),
        .fast = {"Off", "关闭", "关", "No thinking", "不思考", "Low", "低"},
        .auto_ = {"Auto", "自动", "@recommended", "High", "高"},
        .deep = {"Max", "最高", "最大", "High", "高"}}},
      {"yuanbao",
       {.picker = common_then({R"(^(?:快速回答|深度思考|专家模式|自动)$)"}),
        .fast = {"快速回答", "快速"},
        .auto_ = {"自动", "@recommended", "深度思考"},
        .deep = {"专家模式", "专家", "深度思考"}}},
      {"qianwen",
       {.picker = common_then({R"(^(?:快速|思考研究|思考|自动)$)"}),
        .fast = {"快速"},
        .auto_ = {"自动", "@recommended", "快速"},
        .deep = {"思考研究", "深度思考", "思考"}}},
      {"kimi",
       {.picker = common_then({R"(^(?:标准|进阶|极致|自动)$)", R"(^k\d)"}),
        .fast = {"标准", "Standard"},
        .auto_ = {"自动", "@recommended", "进阶", "Advanced"},
        .deep = {"极致", "Ultimate", "进阶", "Advanced"}}},
  };
  // Nine rows with nine different names, together with the lookup below, prove that CLIENTS holds
  // no client beyond those written here.
  ASSERT_EQ(CLIENTS.size(), table.size());
  for (const Row& r : table) {
    SCOPED_TRACE(r.profile);
    // Fatal on purpose, since at() on the next line throws for a missing key.
    ASSERT_EQ(CLIENTS.count(r.profile), 1u);
    const Entry& e = CLIENTS.at(r.profile);
    // The fields are compared one by one so that a failure names the field. A field added to Entry
    // goes unchecked until it has a line here.
    EXPECT_EQ(e.hotkey, r.entry.hotkey);
    EXPECT_EQ(e.picker, r.entry.picker);
    EXPECT_EQ(e.slider, r.entry.slider);
    EXPECT_EQ(e.submenu, r.entry.submenu);
    EXPECT_EQ(e.ordered, r.entry.ordered);
    EXPECT_EQ(e.fast, r.entry.fast);
    EXPECT_EQ(e.auto_, r.entry.auto_);
    EXPECT_EQ(e.deep, r.entry.deep);
  }
}

}  // namespace
}  // namespace corvane::think_levels
