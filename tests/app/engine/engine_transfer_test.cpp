// Export and import of the whole layout document: what an export holds after each kind of
// change, what an import refuses (changing nothing) and accepts, and the keypad writes that
// follow an import.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "app/runtime/common.hpp"
#include "app/runtime/programs.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "tests/app/engine/engine_support.hpp"

namespace corvane::engine_test {
namespace {

using engine::Engine;
using test_support::message_of;

// The refusal cases expect loading a file to fail with this prefix followed by exactly the text an
// import gives, so the wording has to match the loader's character for character.
const std::string kLoadFailed = "配置读取失败，已保留原文件。";
// A valid single-key program for kimi's top1. The refusal cases also use it where it does not
// belong: filed under kimi.top2, and as the keyboard program, where it must fail.
const char* kMacro =
    R"({"version":1,"app":"kimi","control":"top1","name":"M","steps":[{"key":"Primary+C"}]})";
const char* kKeyboard =
    R"({"version":2,"kind":"keyboard","name":"K","events":{"top1.up":[{"key":"Primary+C"}]}})";

// The action must have a code on the chosen system, since the result is dereferenced without a
// check. Actions such as stop have none and must not be passed here.
std::uint16_t code(std::string_view action, bool mac = false) { return *common::qmk(action, mac); }

json::Value with_document(json::Value doc) {
  json::Value body = json::Value::object();
  body["document"] = std::move(doc);
  return body;
}

// Takes the document by value, so a caller that passes a named document keeps its own copy
// unchanged and can compare it with the result afterwards.
void import(Engine& e, json::Value doc) { e.command("import", with_document(std::move(doc))); }

void bind(Engine& e, const char* profile, const char* key, const char* action) {
  e.command("bind", json::Value{{"profile", profile}, {"key", key}, {"action", action}});
}

// Dumping the object escapes the quotes inside the program text, so a program that is itself JSON
// travels as one string member and not as a nested object.
std::string text_body(const char* member, const char* text) {
  json::Value body = json::Value::object();
  body[member] = text;
  return json::dump(body);
}

// A program of the single-key library for profile and control.
json::Value macro(const std::string& profile, std::string_view control) {
  return {{"version", 1},
          {"app", profile},
          {"control", std::string(control)},
          {"name", profile + "." + std::string(control)},
          {"steps", J(R"([{"key":"Primary+C"}])")}};
}

// A document of defaults whose library holds count programs, each bound to its key: the AI
// profiles' keys first, then the office's.
json::Value with_programs(std::size_t count) {
  // Starting from the defaults keeps every other member valid, so only the number of programs
  // decides whether the result is accepted. A count above the number of available keys would yield
  // fewer programs than asked for.
  json::Value doc = document::defaults();
  std::vector<std::string> profiles;
  // Starts at 1 to leave out the first entry of APPS; the office is added by hand at the end, so
  // it receives programs only once the other profiles' keys are used up.
  for (std::size_t i = 1; i < layouts::APPS.size(); ++i) profiles.emplace_back(layouts::APPS[i].id);
  profiles.emplace_back("office");
  for (const std::string& profile : profiles)
    for (std::string_view control : layouts::KEYS) {
      // Tested before each addition, so the library stops at exactly count entries, and a count of
      // 0 returns the plain defaults.
      if (doc["macros"].size() == count) return doc;
      const std::string id = profile + "." + std::string(control);
      // The id must name the same profile and control as the program stored under it, and the
      // binding must point to an id in the library. Breaking either rule gets the document
      // refused, as two of the refusal cases show.
      doc["macros"][id] = macro(profile, control);
      doc["bindings"][profile][std::string(control)] = "program:" + id;
    }
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Export

TEST(EngineExport, IsTheStoredBytesAfterEveryKindOfChange) {
  // Each change runs on a Rig of its own, so no case depends on what an earlier one stored.
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
  };
  const std::vector<Case> cases = {
      {"no change yet", [](Rig&) {}},
      {"office bind", [](Rig& r) { bind(*r.engine, "office", "top2", "key:Primary+B"); }},
      {"client bind", [](Rig& r) { bind(*r.engine, "chatgpt", "top1", "think_deep"); }},
      {"single-key program",
       [](Rig& r) {
         r.engine->command(
             "macro", J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
       }},
      {"alias", [](Rig& r) { r.engine->command("alias", J(R"({"profile":"kimi","name":"wx"})")); }},
      {"alias by capture",
       [](Rig& r) {
         // The order matters: the capture is open before the program comes to the front, and the
         // observe step then takes that program as the alias.
         r.engine->command("capture", J(R"({"profile":"kimi"})"));
         r.desktop->show(testing::FakeDesktop::program("WeChat.exe"));
         r.engine->observe();
       }},
      {"following", [](Rig& r) { r.engine->command("enable", J(R"({"enabled":false})")); }},
      {"send mode", [](Rig& r) { r.engine->command("send", J(R"({"send":"enter"})")); }},
      {"keyboard program",
       [](Rig& r) {
         // The program is stored first because using has nothing to refer to without one; a
         // document that claims using with no program is refused.
         r.engine->command("program", J(text_body("text", kKeyboard)));
         r.engine->command("use", J(R"({"using":true})"));
       }},
      {"program removed",
       [](Rig& r) {
         r.engine->command("program", J(text_body("text", kKeyboard)));
         r.engine->command("remove", J("{}"));
       }},
      {"connection", [](Rig& r) { r.engine->command("connection", J(R"({"bluetooth":true})")); }},
      {"reset", [](Rig& r) { r.engine->command("reset", J(R"({"confirm":true})")); }},
      {"import", [](Rig& r) { import(*r.engine, with_programs(3)); }},
      {"keypad write",
       [](Rig& r) {
         bind(*r.engine, "office", "top2", "key:Primary+B");
         r.engine->attach();
         r.engine->flush();
       }},
      {"binding the keypad contradicts, dropped at attachment",
       [](Rig& r) {
         // The first attach and flush complete the write, so top2 is no longer waiting when the
         // keypad's code is changed behind the engine. The second attach then finds a settled
         // binding that disagrees with the keypad and drops it.
         bind(*r.engine, "office", "top2", "key:Primary+B");
         r.engine->attach();
         r.engine->flush();
         r.keypad->store("top2", code("key:Primary+Z"));
         r.engine->attach();
       }},
      {"a failed command after a change",
       [](Rig& r) {
         // The successful bind comes first so that a stored file exists; the failing one must then
         // leave both the export and that file at the state of the first.
         bind(*r.engine, "office", "top2", "key:Primary+B");
         EXPECT_ANY_THROW(bind(*r.engine, "office", "top9", "stop"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.change(rig);
    const std::string exported = rig.engine->stored_document();
    // Revision 0 means nothing has been committed. No file is written just by starting, yet an
    // export is still available and holds the serialized defaults.
    if (read_out(*rig.engine).revision() == 0) {
      EXPECT_EQ(rig.docs.bytes(), "<absent>");
      EXPECT_EQ(exported, document::serialize(document::defaults()));
    } else {
      EXPECT_EQ(exported, rig.docs.bytes());
    }
    // Checked in both branches: whatever text is exported must parse to the document the engine
    // holds in memory, not merely match the file.
    EXPECT_EQ(json::parse(exported), read_out(*rig.engine).document());
  }
}

TEST(EngineExport, ADocumentReadFromDiskIsExportedAsItsFileHoldsIt) {
  Documents docs;
  // Compact, and of the earlier edition without bluetooth and macros.
  const std::string bytes =
      R"({"version":1,"enabled":false,"bindings":{"chatgpt":{"top1":"think_deep"}},)"
      R"("aliases":{},"pending":{},"send":"enter","program":null,"using":false})";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the engine below opens the same path.
  std::ofstream(docs.path(), std::ios::binary) << bytes;
  Engine e(true, "win32", docs.path());
  // Loading does not rewrite or normalise the text: the compact form comes back byte for byte,
  // although the engine has to supply the two absent members in memory.
  EXPECT_EQ(e.stored_document(), bytes);
  // The first commit after loading replaces the old text with the current edition, which is why
  // bluetooth appears in the export from here on, as false.
  e.command("send", J(R"({"send":"auto"})"));
  EXPECT_EQ(e.stored_document(), docs.bytes());
  EXPECT_EQ(json::parse(e.stored_document())["bluetooth"], false);
}

// ---------------------------------------------------------------------------------------------
// Import refused

TEST(EngineImport, RefusesWhatLoadingRefusesAndChangesNothing) {
  using Edit = std::function<void(json::Value&)>;
  // Every case starts from a valid default document and spoils it in one way, so the expected
  // message can only come from that one edit.
  struct Case {
    const char* label;
    // Works on the document by reference, so it can change one member or replace the whole value,
    // as the array, null and text cases do.
    Edit edit;
    std::string message;
  };
  // These two messages are taken from the validators themselves, so the test demands that an
  // import passes their text on unchanged without repeating the wording here.
  const std::string too_many = message_of([] { programs::stored(with_programs(201)["macros"]); });
  const std::string bad_keyboard = message_of([] { programs::validate_keyboard(J(kMacro)); });
  const std::vector<Case> cases = {
      {"not an object", [](json::Value& d) { d = json::Value::array(); },
       "不是 Corvane 的配置文件"},
      {"null", [](json::Value& d) { d = nullptr; }, "不是 Corvane 的配置文件"},
      {"text", [](json::Value& d) { d = json::dump(document::defaults()); },
       "不是 Corvane 的配置文件"},
      {"eleventh key", [](json::Value& d) { d["extra"] = 1; }, "不是 Corvane 的配置文件"},
      {"no send", [](json::Value& d) { d.erase("send"); }, "不是 Corvane 的配置文件"},
      {"version 2", [](json::Value& d) { d["version"] = 2; }, "不是 Corvane 的配置文件"},
      {"enabled 1", [](json::Value& d) { d["enabled"] = 1; }, "布局设置无效"},
      // Checked although this computer's own value replaces it.
      {"bluetooth 0", [](json::Value& d) { d["bluetooth"] = 0; }, "布局设置无效"},
      {"using null", [](json::Value& d) { d["using"] = nullptr; }, "布局设置无效"},
      {"send shift", [](json::Value& d) { d["send"] = "shift"; }, "布局设置无效"},
      {"aliases array", [](json::Value& d) { d["aliases"] = json::Value::array(); },
       "布局格式错误"},
      {"bindings null", [](json::Value& d) { d["bindings"] = nullptr; }, "布局格式错误"},
      // Checked although it is replaced by the imported office layout's codes.
      {"pending text", [](json::Value& d) { d["pending"] = "x"; }, "布局格式错误"},
      {"macros array", [](json::Value& d) { d["macros"] = json::Value::array(); },
       "程序库格式无效"},
      {"201 programs", [](json::Value& d) { d = with_programs(201); }, too_many},
      {"program filed under another key",
       [](json::Value& d) { d["macros"]["kimi.top2"] = J(kMacro); }, "程序与目标键位不符"},
      {"unknown profile", [](json::Value& d) { d["bindings"]["word"] = json::Value::object(); },
       "应用不存在"},
      {"unknown control", [](json::Value& d) { d["bindings"]["office"]["knob"] = "stop"; },
       "请先选键"},
      {"bad shortcut", [](json::Value& d) { d["bindings"]["office"]["top1"] = "key:Hyper+A"; },
       "未知修饰键 hyper"},
      {"program not in the library",
       [](json::Value& d) { d["bindings"]["kimi"]["top1"] = "program:kimi.top1"; },
       "该操作不能分配给这个位置"},
      {"browser alias", [](json::Value& d) { d["aliases"]["msedge"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"own alias", [](json::Value& d) { d["aliases"]["corvane"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"pending of the replaced default",
       [](json::Value& d) {
         // A waiting code has to be the one of the action now bound. Here top2 runs copy while its
         // entry carries the code of Primary+A, so the entry matches nothing and the import is
         // refused.
         d["bindings"]["office"]["top2"] = "copy";
         d["pending"]["top2"] = code("key:Primary+A");
       },
       "待同步的键位已失效"},
      {"pending true", [](json::Value& d) { d["pending"]["top1"] = true; }, "待同步的键位已失效"},
      {"bad keyboard program", [](json::Value& d) { d["program"] = J(kMacro); }, bad_keyboard},
      {"using without program", [](json::Value& d) { d["using"] = true; }, "请先导入整机程序"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    Engine& e = *rig.engine;
    // The bind and the open capture give the engine a file, a revision and a running state to
    // lose. On an untouched engine a refusal that reset everything to defaults could pass
    // unnoticed.
    bind(e, "office", "top2", "key:Primary+B");
    e.command("capture", J(R"({"profile":"kimi"})"));
    const json::Value before = e.snapshot();
    const std::string bytes = rig.docs.bytes();
    json::Value doc = document::defaults();
    c.edit(doc);
    const std::string error = message_of<Error>([&] { import(e, doc); });
    EXPECT_EQ(error, c.message);
    // The very cause for which loading the same document from a file fails.
    EXPECT_EQ(message_of([&] { document::read(json::dump(doc), false); }), kLoadFailed + error);
    // The snapshot also covers the open capture, which an accepted import ends. A refused one must
    // leave it running.
    EXPECT_EQ(e.snapshot(), before);
    EXPECT_EQ(rig.docs.bytes(), bytes);
    EXPECT_EQ(e.stored_document(), bytes);
  }
}

// An absent member and an explicit null are different failures: the first is reported as a missing
// field by its quoted name, the second reaches the document check and is refused there as not
// being a configuration.
TEST(EngineImport, WithoutADocumentIsAMissingField) {
  Rig rig;
  const json::Value before = rig.engine->snapshot();
  EXPECT_EQ(message_of<MissingField>([&] { rig.engine->command("import", J("{}")); }),
            "'document'");
  EXPECT_EQ(message_of<Error>([&] { rig.engine->command("import", J(R"({"document":null})")); }),
            "不是 Corvane 的配置文件");
  EXPECT_EQ(rig.engine->snapshot(), before);
  // Still absent, so neither refusal wrote a file.
  EXPECT_EQ(rig.docs.bytes(), "<absent>");
}

TEST(EngineImport, IsRefusedByTheRulesOfThisComputersSystem) {
  // A Windows document waiting to write Windows' code does not fit a Mac's office layer.
  json::Value doc = document::defaults();
  doc["bindings"]["office"]["top2"] = "key:Primary+B";
  // Computed for Windows. The same shortcut has another code on a Mac, so there the entry does not
  // match the binding and the whole import fails, while the Windows engine below accepts the
  // identical document.
  doc["pending"]["top2"] = code("key:Primary+B");
  Rig mac(false, "darwin");
  EXPECT_EQ(message_of<Error>([&] { import(*mac.engine, doc); }), "待同步的键位已失效");
  Rig windows;
  // The text "ok" stands for a call that threw nothing.
  EXPECT_EQ(message_of<Error>([&] { import(*windows.engine, doc); }), "ok");
}

// ---------------------------------------------------------------------------------------------
// Import accepted

// The office codes the keypad must hold after an import on Windows: every control's office
// action from the imported bindings, else its default, for actions with a code.
std::vector<std::pair<std::string, std::uint16_t>> office_codes(const json::Value& bindings,
                                                                bool mac = false) {
  // Example: with office bindings top1 = stop and top2 = key:Primary+B, top1 yields no pair
  // because stop has no code, top2 yields the code of Primary+B, and the other controls yield the
  // codes of their defaults.
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (std::string_view key : layouts::KEYS) {
    const std::string control(key);
    std::string action = layouts::OFFICE.at(control);
    // Both levels are tested before the lookup, so bindings without an office member, or without
    // this control, keep the default chosen above.
    if (bindings.contains("office") && bindings["office"].contains(control))
      action = bindings["office"][control].get<std::string>();
    if (auto c = common::qmk(action, mac)) out.emplace_back(control, *c);
  }
  return out;
}

TEST(EngineImport, ReplacesTheDocumentInOneCommitAndTheKeypadIsRewritten) {
  // The loop below runs before on a new rig, imports the result of doc, makes the checks common to
  // all cases and then calls check with the snapshot and the document as they stand before any
  // keypad write.
  struct Case {
    const char* label;
    std::function<json::Value()> doc;
    std::function<void(Rig&)> before;
    std::function<void(const json::Value& s, const json::Value& d)> check;
    // Last and with a default, so that only the macOS case has to name it.
    const char* platform = "win32";
  };
  const auto nothing = [](Rig&) {};
  const auto no_check = [](const json::Value&, const json::Value&) {};
  const std::vector<Case> cases = {
      {"defaults", [] { return document::defaults(); }, nothing, no_check},
      {"an earlier edition without bluetooth and macros",
       [] {
         json::Value d = document::defaults();
         // Both members may be absent on import. The engine then supplies its own bluetooth value
         // and an empty library.
         d.erase("bluetooth");
         d.erase("macros");
         d["enabled"] = false;
         d["send"] = "enter";
         d["bindings"]["chatgpt"]["top1"] = "think_deep";
         return d;
       },
       nothing,
       [](const json::Value& s, const json::Value& d) {
         std::vector<std::string> keys;
         for (const auto& [key, value] : d.items()) keys.push_back(key);
         // Compares the order as well as the names, so the two members left out of the import must
         // reappear at their regular places and not at the end.
         EXPECT_EQ(keys, std::vector<std::string>(document::KEYS.begin(), document::KEYS.end()));
         EXPECT_EQ(d["macros"], json::Value::object());
         EXPECT_EQ(s["layouts"]["chatgpt"]["top1"], "think_deep");
       }},
      {"200 programs", [] { return with_programs(200); }, nothing,
       [](const json::Value& s, const json::Value& d) {
         EXPECT_EQ(d["macros"].size(), 200u);
         // Every library program is offered as an action besides the built-in ones, hence the sum.
         EXPECT_EQ(s["actions"].size(), layouts::ACTIONS.size() + 200);
         EXPECT_EQ(s["layouts"]["office"]["top1"], "program:office.top1");
         EXPECT_EQ(s["hints"]["kimi"]["paste"], "单键程序");
         // The 11 office keys that run programs have no code to write.
         EXPECT_EQ(d["pending"].size(), 10u);
       }},
      {"a keyboard program in use",
       [] {
         json::Value d = document::defaults();
         d["program"] = J(kKeyboard);
         d["using"] = true;
         d["enabled"] = false;
         return d;
       },
       nothing,
       [](const json::Value& s, const json::Value&) {
         EXPECT_EQ(s["using"], true);
         EXPECT_EQ(s["program"], J(kKeyboard));
         EXPECT_EQ(s["enabled"], false);  // as imported: following stays off
       }},
      {"pending codes of its own",
       [] {
         json::Value d = document::defaults();
         // The document lists only top2 as waiting, but the import queues the whole office layer
         // again. top1 runs stop, which has no code, so 20 controls are left and top2 is the first
         // of them.
         d["bindings"]["office"] = {{"top1", "stop"}, {"top2", "key:Primary+B"}};
         d["pending"] = {{"top2", code("key:Primary+B")}};
         return d;
       },
       nothing,
       [](const json::Value& s, const json::Value& d) {
         EXPECT_FALSE(d["pending"].contains("top1"));
         EXPECT_EQ(d["pending"]["top2"], code("key:Primary+B"));
         EXPECT_EQ(s["pending"].size(), 20u);
         EXPECT_EQ(s["pending"][0], "top2");
       }},
      {"replacing aliases, programs and bindings",
       [] {
         json::Value d = document::defaults();
         d["aliases"]["wechat"] = "kimi";
         return d;
       },
       [](Rig& r) {
         // Fills each part that the import must replace and not merge: an alias, a library program
         // with its binding, a client binding and a keyboard program. If anything were merged, wx
         // or program:kimi.top1 would survive.
         r.engine->command("alias", J(R"({"profile":"claude","name":"wx"})"));
         r.engine->command(
             "macro", J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
         bind(*r.engine, "chatgpt", "top2", "stop");
         r.engine->command("program", J(text_body("text", kKeyboard)));
       },
       [](const json::Value& s, const json::Value& d) {
         EXPECT_EQ(s["aliases"], J(R"({"wechat":"kimi"})"));
         EXPECT_TRUE(d["macros"].empty());
         EXPECT_FALSE(s["actions"].contains("program:kimi.top1"));
         // The imported document does not bind this key, so it returns to the default of the AI
         // layout instead of keeping the earlier stop.
         EXPECT_EQ(s["layouts"]["chatgpt"]["top2"], layouts::AI.at("top2"));
         EXPECT_TRUE(s["program"].is_null());
       }},
      {"Bluetooth in the document, not on this computer",
       [] {
         json::Value d = document::defaults();
         d["bluetooth"] = true;
         return d;
       },
       nothing, [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["bluetooth"], false); }},
      {"Bluetooth on this computer, not in the document", [] { return document::defaults(); },
       [](Rig& r) {
         r.engine->command("connection", J(R"({"bluetooth":true})"));
         // Started anew on that document: the connection command's reconnection request would
         // hold the next keypad steps back until a running loop took it.
         r.engine = std::make_unique<Engine>(false, "win32", r.docs.path(),
                                             Engine::Parts{r.clock, r.keypad, r.desktop});
       },
       [](const json::Value& s, const json::Value& d) {
         EXPECT_EQ(s["bluetooth"], true);
         EXPECT_EQ(d["bluetooth"], true);
       }},
      {"a capture in progress", [] { return document::defaults(); },
       [](Rig& r) { r.engine->command("capture", J(R"({"profile":"kimi"})")); },
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["capture"], false); }},
      {"an error shown before", [] { return document::defaults(); },
       [](Rig& r) {
         r.engine->command("capture", J(R"({"profile":"kimi"})"));
         // The clock moves by hand. 21 seconds are enough for the capture to run out, and
         // observing afterwards puts the error in the snapshot so that there is something for the
         // import to clear.
         r.clock->advance(21s);
         r.engine->observe();
         // A failed ASSERT leaves only this lambda; the common checks of the case would still run.
         ASSERT_EQ(r.engine->snapshot()["error"], "识别已超时，请重新选择应用");
       },
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["error"], ""); }},
      {"on macOS",
       [] {
         json::Value d = document::defaults();
         d["bindings"]["office"]["top2"] = "key:Primary+B";
         d["pending"]["top2"] = code("key:Primary+B", true);
         return d;
       },
       nothing,
       [](const json::Value&, const json::Value& d) {
         EXPECT_EQ(d["pending"]["top2"], code("key:Primary+B", true));
       },
       "darwin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool mac = std::string_view(c.platform) == "darwin";
    Rig rig(true, c.platform);
    c.before(rig);
    // Taken only after the preparation step, because the Bluetooth case replaces the rig's engine
    // there and an earlier reference would be left dangling.
    Engine& e = *rig.engine;
    // Also read after the preparation, so its own commits are already counted and the import must
    // add exactly one revision, however many members it changes.
    const json::Value before = e.snapshot();
    const json::Value doc = c.doc();
    import(e, doc);
    const json::Value s = e.snapshot();
    const json::Value d = read_out(e).document();
    EXPECT_EQ(s["revision"], before["revision"].get<int>() + 1);
    EXPECT_EQ(s["last"], "已导入键位");
    // Everything comes from the imported document but the connection and the codes to write.
    for (std::string_view key : document::KEYS) {
      const std::string k(key);
      if (k == "bluetooth") {
        // Compared with the value before the import, not with the document: the connection belongs
        // to the computer and stays as it was in either direction.
        EXPECT_EQ(d[k], before["bluetooth"]);
      } else if (k == "pending") {
        // Begins as an empty object and not as null, so a layout without any codes would still
        // compare equal to an empty pending member.
        json::Value expected = json::Value::object();
        for (const auto& [control, value] : office_codes(doc["bindings"], mac))
          expected[control] = value;
        // The document's own waiting entries play no part in the expected value. They are
        // validated and then replaced by the codes worked out from its office bindings.
        EXPECT_EQ(d[k], expected);
      } else if (doc.contains(k)) {
        // Members absent from an earlier edition have nothing to be compared with here; the case's
        // own check covers them.
        EXPECT_EQ(d[k], doc[k]) << k;
      }
    }
    c.check(s, d);
    EXPECT_EQ(rig.docs.bytes(), document::serialize(d));
    // A second engine reads the same file, which shows that the stored result passes the loader's
    // rules and loses nothing. It must do so before the keypad write below changes the file.
    Engine loaded(true, c.platform, rig.docs.path());
    EXPECT_EQ(read_out(loaded).document(), d);

    // The keypad loop's next steps write every one of those codes.
    e.attach();
    // Attaching comes first, since flushing needs a keypad to write to. The codes are all still
    // waiting, so the attachment does not treat the keypad's older values as contradictions.
    e.flush();
    const json::Value after = e.snapshot();
    EXPECT_TRUE(after["pending"].empty());
    EXPECT_EQ(after["last"], "已保存到键盘");
    // The whole batch of codes is committed as one further revision, not one for each control.
    EXPECT_EQ(after["revision"], s["revision"].get<int>() + 1);
    const board::Keymap held = rig.keypad->map();
    for (const auto& [control, value] : office_codes(doc["bindings"], mac))
      EXPECT_EQ(held.at(control), value) << control;
  }
}

// An import rewrites the whole office layer, so a keypad last written by another computer (or
// tool) ends up holding the imported layout instead of overruling it at attachment.
TEST(EngineImport, RewritesAKeypadChangedElsewhere) {
  // Unlike the cases above, which call attach and flush themselves, this test starts the engine's
  // own loop and waits for it.
  Wired w;
  // Both codes are put on the keypad before the engine exists, one on layer 1 and one on layer 3,
  // so that the keypad already disagrees with the layout at the first attachment.
  w.keypad->set_code("top3", 1, code("key:Primary+Z"));
  w.keypad->set_code("ccw", 3, code("key:Primary+Z"));
  Engine& e = w.make();
  json::Value doc = document::defaults();
  doc["bindings"]["office"] = {{"top3", "key:Primary+F"}, {"top4", "stop"}};
  import(e, doc);
  // Started only after the import, so the new codes are already waiting when the keypad is first
  // attached. With the opposite order the attachment could act on the foreign codes first.
  e.start();
  // The loop works in its own time, so the result is polled. Connected and nothing pending
  // together mean the write is done, and the ASSERT stops the test if that never happens.
  ASSERT_TRUE(eventually(
      [&] { return read_out(e).connected() && read_out(e).document()["pending"].empty(); }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["revision"], 2);  // the import and the write, nothing dropped at attachment
  EXPECT_EQ(s["last"], "已保存到键盘");
  EXPECT_EQ(read_out(e).document()["bindings"], doc["bindings"]);
  EXPECT_EQ(s["layouts"]["office"]["top3"], "key:Primary+F");
  for (const auto& [control, value] : office_codes(doc["bindings"])) {
    // Controls with this prefix are kept on layer 3 under the rest of their name: zoom_ccw becomes
    // ccw after dropping 5 characters, which is the second position altered above. The others are
    // on layer 1 under their full name.
    if (control.starts_with("zoom_"))
      EXPECT_EQ(w.keypad->code(std::string_view(control).substr(5), 3), value) << control;
    else
      EXPECT_EQ(w.keypad->code(control, 1), value) << control;
  }
  // stop has no code, so office_codes leaves top4 out and the loop above never looks at it.
  // Nothing was written there, and the keypad still holds the code of the default action.
  EXPECT_EQ(w.keypad->code("top4", 1), code(layouts::OFFICE.at("top4")));
}

// ---------------------------------------------------------------------------------------------
// Round trip

TEST(EngineTransfer, AnExportImportedIntoAFreshServiceGivesTheSameStateAndBytes) {
  // Two files in one place, so neither engine can read what the other has stored.
  Documents docs;
  Engine source(true, "win32", docs.path("source.json"));
  source.attach();
  bind(source, "office", "top2", "key:Primary+B");
  bind(source, "office", "top1", "stop");
  bind(source, "chatgpt", "top1", "think_deep");
  source.command("macro",
                 J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
  source.command("alias", J(R"({"profile":"kimi","name":"wx"})"));
  source.command("send", J(R"({"send":"primary_enter"})"));
  source.command("program", J(text_body("text", kKeyboard)));
  source.command("use", J(R"({"using":true})"));
  source.command("enable", J(R"({"enabled":false})"));
  // Writes the waiting codes before the export is taken, so the exported document has an empty
  // pending member.
  source.flush();
  const std::string exported = source.stored_document();

  Engine target(true, "win32", docs.path("target.json"));
  import(target, json::parse(exported));
  // The import queues the office codes again even though the export had none waiting. Until they
  // are written the target's pending member, and so its state and bytes, would differ from the
  // source's.
  target.attach();
  target.flush();

  // What differs is history (revision, the last note) and the simulated keypad's and desktop's
  // own records.
  auto comparable = [](json::Value s) {
    // The two engines made different numbers of commits, so these fields cannot agree; every other
    // field of the snapshot must.
    for (const char* field : {"revision", "last", "trace", "changes"}) s.erase(field);
    return s;
  };
  EXPECT_EQ(comparable(target.snapshot()), comparable(source.snapshot()));
  // The files can match although the revisions differ, because the revision is not part of the
  // stored document.
  EXPECT_EQ(docs.bytes("target.json"), docs.bytes("source.json"));
  EXPECT_EQ(target.stored_document(), exported);
}

}  // namespace
}  // namespace corvane::engine_test
