/*
 * Holds the fixed table of AI chat clients and answers lookups on it by profile id. The table is
 * built once, on the first call of all(), and never changes, so the pointers and references handed
 * out stay valid while the program runs. The lookups for a shortcut or a lease go through find,
 * which goes through all(), so a caller needs no set-up call. An unknown profile is no error: it
 * gives a null pointer or false.
 */
#include "app/clients.hpp"

#include <algorithm>
#include <initializer_list>

namespace corvane::clients {

// The extern declarations in the header give these two constants external linkage; without them,
// const would keep them private to this file. Unlike the table behind all(), they are filled
// during static initialisation, so start-up code in other files cannot count on finding them
// ready.
const std::vector<std::string> CHAT_MODES = {"chat", "chatgpt", "对话", "聊天", "對話"};
const std::vector<std::string> OTHER_MODES = {"code", "codex",  "cowork", "claude code",
                                              "代码", "程式碼", "协作",   "協作"};

// The patterns are anchored at both ends, so the label must be nothing but the name of a picker:
// "Switch model" and "select the mode menu" match, "model settings" does not. The list is a local
// static because make() may need it while other files are still initialising.
const std::vector<std::string>& common_pickers() {
  static const std::vector<std::string> common = {
      R"(^(?:open |switch |select |choose |change )?(?:the )?(?:model|mode)(?: picker| selector| menu| switcher)?$)",
      R"(^(?:模型|模式)(?:选择器|选择|切换|菜单)$)",
      R"(^(?:选择|切换)(?:模型|模式)$)",
  };
  return common;
}

namespace {

// Works on a copy, so the shared list stays as it is for the next client. The shared patterns come
// first and the client's own follow.
std::vector<std::string> common_then(std::initializer_list<std::string> own) {
  std::vector<std::string> out = common_pickers();
  out.insert(out.end(), own);
  return out;
}

// The entry order is the profile order that all() promises. Designated initialisers must follow
// the field order of the structs, and a field left out keeps its default: grok sets no levels, so
// its fast words are empty and there is nothing to switch. Word order within a level is
// preference: for deepseek's deep level "Max" is tried before "High", so a menu without a maximum
// still yields its high entry. The string views point at literals and so never dangle.
std::vector<Client> make() {
  return {
      {
          .id = "chatgpt",
          .label = "ChatGPT",
          .english = "ChatGPT",
          .names = {"com.openai.chat", "chatgpt"},
          .new_chat_on_chat_surface = "Primary+N",
          .levels =
              {
                  .hotkey = "Ctrl+Shift+M",
                  .picker = {R"(^(?:gpt|chatgpt|o\d)\b)", R"(^model[:：])"},
                  .slider = {"强度", "Intensity", "Effort", "Reasoning effort", "推理强度",
                             "思考强度", "強度"},
                  .ordered = true,
                  .fast = {"@first"},
                  .auto_ = {"Auto", "自动", "Standard", "标准", "標準", "Medium", "中等", "Think",
                            "Thinking", "思考"},
                  .deep = {"@last"},
              },
      },
      {
          .id = "claude",
          .label = "Claude",
          .english = "Claude",
          .names = {"com.anthropic.claudefordesktop", "claude"},
          .new_chat_on_chat_surface = "Primary+N",
          .levels =
              {
                  .picker = {R"(^model[:：])", R"(^模型[:：])"},
                  .submenu = {"Effort", "思考强度", "推理强度", "努力程度", "强度"},
                  .ordered = true,
                  .fast = {"Low", "低", "@first"},
                  .auto_ = {"@recommended", "Medium", "中", "中等", "Default", "默认"},
                  .deep = {"@last"},
              },
      },
      {
          .id = "grok",
          .label = "Grok Bot",
          .english = "Grok Bot",
          .names = {"grok bot", "grokbot", "grok-bot"},
          .layout = {{"top3", "search_chats"}},
          .shortcuts =
              {
                  {.action = "focus_prompt", .keys = "Primary+I"},
                  {.action = "dictate",
                   .keys = "Primary+D",
                   .in_text = true,
                   .hint = "Ctrl+D · 口述",
                   .mac_hint = "⌘D · 口述"},
                  {.action = "search_chats", .keys = "Primary+K"},
              },
          .leased = {"dictate"},
          // No thinking picker: the three actions always do their window actions.
      },
      {
          .id = "gemini",
          .label = "Google Gemini",
          .english = "Gemini",
          .names = {"gemini", "google gemini", "com.google.gemini"},
          .levels =
              {
                  .picker = common_then({R"(^(?:fast|thinking|pro|auto|快速|思考|自动|專業|专业)$)",
                                         R"(thinking level|思考程度|思考等级)"}),
                  .fast = {"Low", "低", "Fast", "快速"},
                  .auto_ = {"Auto", "自动", "Medium", "中", "中等"},
                  .deep = {"High", "高", "Pro", "专业", "Deep Think", "深度思考"},
              },
      },
      {
          .id = "doubao",
          .label = "豆包",
          .english = "Doubao",
          .names = {"com.bot.neotix.doubao", "豆包", "doubao"},
          .mac_newline = "Option+Enter",
          .levels =
              {
                  .picker = common_then({R"(^(?:快速|专家|专家模式|自动|深度思考)$)"}),
                  .fast = {"快速", "快速模式"},
                  .auto_ = {"自动", "智能", "@recommended", "快速", "快速模式"},
                  .deep = {"专家", "专家模式", "深度思考"},
              },
      },
      {
          .id = "deepseek",
          .label = "DeepSeek Harness",
          .english = "DeepSeek",
          .names = {"deepseek harness", "deepseek-harness", "deepseekharness", "dsh-desktop"},
          .shortcuts =
              {
                  {.action = "stop",
                   .keys = "Esc",
                   .twice = true,
                   .hint = "Esc × 2",
                   .mac_hint = "Esc × 2"},
                  {.action = "new_chat", .keys = "Primary+N"},
                  {.action = "search_chats", .keys = "Primary+K"},
              },
          .levels =
              {
                  .picker = common_then({R"(^(?:thinking|思考|reasoning|推理)(?:[:： ].*)?$)",
                                         R"(^(?:off|low|high|max|关闭|低|高|最高)$)"}),
                  .fast = {"Off", "关闭", "关", "No thinking", "不思考", "Low", "低"},
                  .auto_ = {"Auto", "自动", "@recommended", "High", "高"},
                  .deep = {"Max", "最高", "最大", "High", "高"},
              },
      },
      {
          .id = "yuanbao",
          .label = "腾讯元宝",
          .english = "Yuanbao",
          .names = {"腾讯元宝", "元宝", "yuanbao", "tencent yuanbao", "yuanbaoai"},
          .levels =
              {
                  .picker = common_then({R"(^(?:快速回答|深度思考|专家模式|自动)$)"}),
                  .fast = {"快速回答", "快速"},
                  .auto_ = {"自动", "@recommended", "深度思考"},
                  .deep = {"专家模式", "专家", "深度思考"},
              },
      },
      {
          .id = "qianwen",
          .label = "千问",
          .english = "Qianwen",
          .names = {"com.alibaba.tongyi", "千问", "qianwen", "qwenclient"},
          .shortcuts = {{.action = "new_chat", .keys = "Primary+K"}},
          .send_mode = true,
          .levels =
              {
                  .picker = common_then({R"(^(?:快速|思考研究|思考|自动)$)"}),
                  .fast = {"快速"},
                  .auto_ = {"自动", "@recommended", "快速"},
                  .deep = {"思考研究", "深度思考", "思考"},
              },
      },
      {
          .id = "kimi",
          .label = "Kimi Work",
          .english = "Kimi",
          .names = {"kimi", "kimi work", "kimiwork", "kimi-work"},
          .levels =
              {
                  .picker = common_then({R"(^(?:标准|进阶|极致|自动)$)", R"(^k\d)"}),
                  .fast = {"标准", "Standard"},
                  .auto_ = {"自动", "@recommended", "进阶", "Advanced"},
                  .deep = {"极致", "Ultimate", "进阶", "Advanced"},
              },
      },
  };
}

}  // namespace

const std::vector<std::string>& Levels::words(std::string_view level) const {
  // Static, because the function returns a reference and an unknown level still needs an empty
  // list that outlives the call.
  static const std::vector<std::string> none;
  if (level == "fast") return fast;
  // The field carries an underscore since auto is a keyword; the level's name, as callers pass it,
  // is plain "auto".
  if (level == "auto") return auto_;
  if (level == "deep") return deep;
  return none;
}

const std::vector<Client>& all() {
  // Built on first use, so that tables of other files may be made from it at start-up.
  static const std::vector<Client> table = make();
  return table;
}

// Compares the id exactly, including case: "chatgpt" is found, while the label "ChatGPT" and an
// identity name such as "com.openai.chat" give nullptr. The caller does not own the result.
const Client* find(std::string_view profile) {
  const std::vector<Client>& table = all();
  auto it =
      std::find_if(table.begin(), table.end(), [&](const Client& c) { return c.id == profile; });
  return it == table.end() ? nullptr : &*it;
}

// Null means either an unknown profile or a client without a shortcut of its own for the action.
// For "new_chat", qianwen gives Primary+K, but chatgpt gives nullptr: its Primary+N sits in
// new_chat_on_chat_surface, which this lookup does not read.
const Shortcut* shortcut(std::string_view profile, std::string_view action) {
  const Client* client = find(profile);
  if (!client) return nullptr;
  for (const Shortcut& s : client->shortcuts)
    if (s.action == action) return &s;
  return nullptr;
}

bool always_leased(std::string_view profile, std::string_view control, std::string_view action) {
  const Client* client = find(profile);
  // The control must hold the action of its own name. In grok, "dictate" holding "dictate" is
  // leased, but "top3" holding "dictate" is not. The null test comes first because the search
  // reads the client's list.
  return client && control == action &&
         std::find(client->leased.begin(), client->leased.end(), control) != client->leased.end();
}

}  // namespace corvane::clients
