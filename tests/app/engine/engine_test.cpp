/*
 * Tests the engine's outward behaviour by driving it directly, mostly without its background loop,
 * so the moments at which it attaches, observes and commits are fixed by the test. A typical test
 * builds a Rig or a bare Engine on a temporary document, puts a window in front, calls attach,
 * observe or command, and then compares snapshots, the read_out values and the bytes on disk.
 * Revision counts commits, generation changes when keys in flight become invalid, and the mask
 * holds the controls the engine performs instead of the keypad. Order matters: the keypad's codes
 * are read on attach, and a new foreground has effect only once it is observed. The sections cover
 * construction, commands, snapshots with their kept text, the lease mask, and observation with
 * alias capture.
 */
#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/common.hpp"
#include "app/runtime/programs.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"
#include "tests/app/engine/engine_support.hpp"

namespace corvane::engine_test {
namespace {

using engine::Engine;
using test_support::message_of;

// A single-key program that names its own target, kimi and top1, so the macro command can refuse
// it for another profile or key. Tests pass it through json::dump because a command body carries
// the program as a JSON string, not as a nested object.
const char* kMacro =
    R"({"version":1,"app":"kimi","control":"top1","name":"M","steps":[{"key":"Primary+C"}]})";
// A whole-keyboard program with an event for top1 alone. The mask tests rely on that: using it
// must lease the other controls too, although it gives them nothing to do.
const char* kKeyboard =
    R"({"kind":"keyboard","version":2,"name":"K","events":{"top1.up":[{"key":"Primary+C"}]}})";

// Dumping the value escapes the quotes inside the program. Pasting the program straight between
// quotes would give a body that does not parse.
std::string body_text(const char* member, const char* program) {
  json::Value b = json::Value::object();
  b[member] = program;
  return json::dump(b);
}

// Dereferences the result of qmk without a check, so call it only with an action that has a keypad
// code; "stop", for example, has none.
std::uint16_t code(std::string_view action, bool mac = false) { return *common::qmk(action, mac); }

// ---------------------------------------------------------------------------------------------
// Construction

TEST(EngineConstruction, AMissingDocumentIsDefaultsAndNothingIsWritten) {
  // The first command sets a value that the defaults already hold, so the stored file equals the
  // defaults. It shows that the file appears with the first commit, not with construction, and
  // that a commit stores even when no value differs.
  Documents docs;
  Engine e(true, "win32", docs.path());
  EXPECT_EQ(read_out(e).document(), document::defaults());
  EXPECT_EQ(docs.bytes(), "<absent>");
  e.command("enable", J(R"({"enabled":true})"));
  EXPECT_EQ(json::parse(docs.bytes()), document::defaults());
}

TEST(EngineConstruction, AnUnreadableDocumentFailsAndStaysAsItWas) {
  Documents docs;
  // Apart from the three leading bytes this is a valid document, so the refusal can only come from
  // the byte order mark.
  const std::string bom = "\xEF\xBB\xBF" + json::dump(document::defaults());
  std::ofstream(docs.path(), std::ios::binary) << bom;
  const std::string text = message_of([&] { Engine(false, "win32", docs.path()); });
  EXPECT_TRUE(text.starts_with("配置读取失败，已保留原文件。")) << text;
  // The message must be longer than its fixed opening, which means that a reason follows it.
  EXPECT_GT(text.size(), std::string("配置读取失败，已保留原文件。").size());
  EXPECT_EQ(docs.bytes(), bom);
}

// ---------------------------------------------------------------------------------------------
// Commands: what each changes, its note, its errors; a failure changes nothing.

struct CommandCase {
  // One row of the command table. A row whose error is not "ok" expects no change at all, so its
  // last, commits and check are placeholders, and check is not run for it.
  const char* name;
  std::function<void(Engine&)> before;  // earlier commands, not under test
  const char* op;
  // JSON text, parsed just before the command, so a row can also hold a body that is not an
  // object.
  std::string body;
  std::string error;  // "ok" when it succeeds
  const char* last;   // the note after success
  int commits;        // how far revision rises
  std::function<void(const json::Value& snapshot, const json::Value& doc)> check;
};

// Sends a normal bind command, so a refused profile, key or action throws here just as it does
// from command. Restoring a default needs a JSON null as the action, which callers write as a body
// of their own.
void bind(Engine& e, const char* profile, const char* key, const char* action) {
  json::Value b = {{"profile", profile}, {"key", key}, {"action", action}};
  e.command("bind", b);
}

// The rig is neither attached nor started, so each row runs with no keypad connected. That is why
// binding an office shortcut answers with the note about syncing later, and why setting the
// connection to its present value still commits.
TEST(EngineCommands, EachCommandAsDocumented) {
  const auto nothing = [](Engine&) {};
  const auto no_check = [](const json::Value&, const json::Value&) {};
  // The expected text comes from the program parser itself, so the row checks that the command
  // passes the parser's message on unchanged and does not depend on its wording.
  const std::string bad_program =
      message_of([] { programs::read_document(std::string("{]"), true, false); });
  const std::vector<CommandCase> cases = {
      {"body not an object", nothing, "bind", "[]", "参数错误", "", 0, no_check},
      {"unknown command", nothing, "launch", "{}", "暂不支持此操作", "", 0, no_check},
      {"simulate outside simulation", nothing, "simulate", R"({"key":"top1"})", "暂不支持此操作",
       "", 0, no_check},
      {"simulate outside simulation, unknown profile first", nothing, "simulate",
       R"({"profile":"nope"})", "应用不存在", "", 0, no_check},
      {"profile not a string", nothing, "bind", R"({"profile":3,"key":"top1"})", "应用不存在", "",
       0, no_check},
      {"bind office shortcut while disconnected", nothing, "bind",
       R"({"profile":"office","key":"top2","action":"key:Primary+B"})", "ok",
       "已保存在电脑，连接后自动同步", 1,
       [](const json::Value& s, const json::Value& d) {
         // The document keeps pending as control to keypad code, here 261 for Primary+B, while the
         // snapshot lists only the names of the controls.
         EXPECT_EQ(d["pending"], J(R"({"top2":261})"));
         EXPECT_EQ(s["layouts"]["office"]["top2"], "key:Primary+B");
         EXPECT_EQ(s["pending"], J(R"(["top2"])"));
       }},
      {"bind a client action", nothing, "bind",
       R"({"profile":"chatgpt","key":"top1","action":"think_deep"})", "ok",
       "已保存到此电脑，助手运行时生效", 1,
       [](const json::Value& s, const json::Value& d) {
         // The document stores only what differs from the default layout, so one bind leaves one
         // entry; the snapshot shows the full layout with that entry applied. A client action has
         // no keypad code to write, so pending stays empty.
         EXPECT_EQ(d["bindings"]["chatgpt"], J(R"({"top1":"think_deep"})"));
         EXPECT_TRUE(d["pending"].empty());
         EXPECT_EQ(s["layouts"]["chatgpt"]["top1"], "think_deep");
       }},
      {"bind office to an action without a code", nothing, "bind",
       R"({"profile":"office","key":"top1","action":"stop"})", "ok",
       "已保存到此电脑，助手运行时生效", 1,
       [](const json::Value&, const json::Value& d) { EXPECT_TRUE(d["pending"].empty()); }},
      {"restore an office key", [](Engine& e) { bind(e, "office", "top1", "key:Primary+B"); },
       "bind", R"({"profile":"office","key":"top1","action":null})", "ok",
       "已保存在电脑，连接后自动同步", 1,
       [](const json::Value& s, const json::Value& d) {
         // Restoring removes the binding but must leave a pending write: the default's code
         // replaces the queued one for Primary+B. Were the entry merely dropped, a keypad that had
         // already taken the other code would keep it.
         EXPECT_FALSE(d["bindings"]["office"].contains("top1"));
         EXPECT_EQ(d["pending"]["top1"], code("key:Esc"));
         EXPECT_EQ(s["layouts"]["office"]["top1"], "cancel");
       }},
      {"bind an unknown key", nothing, "bind", R"({"key":"top9","action":"stop"})", "按键不存在",
       "", 0, no_check},
      {"bind an unknown profile", nothing, "bind",
       R"({"profile":"nope","key":"top1","action":"stop"})", "应用不存在", "", 0, no_check},
      {"bind an action the control cannot take", nothing, "bind",
       R"({"key":"top1","action":"dial_toggle"})", "该操作不能分配给这个位置", "", 0, no_check},
      {"bind a bad shortcut", nothing, "bind", R"({"key":"top1","action":"key:Hyper+A"})",
       "未知修饰键 hyper", "", 0, no_check},
      {"store a single-key program", nothing, "macro",
       R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}", "ok",
       "已保存单键程序，助手运行时生效", 1,
       [](const json::Value& s, const json::Value& d) {
         // One macro command touches two places that must agree: the program is stored under
         // "kimi.top1", and the key is bound to the action "program:kimi.top1". The snapshot then
         // offers that action under the program's own name.
         EXPECT_TRUE(d["macros"].contains("kimi.top1"));
         EXPECT_EQ(d["bindings"]["kimi"]["top1"], "program:kimi.top1");
         EXPECT_EQ(s["actions"]["program:kimi.top1"], "M");
         EXPECT_EQ(s["hints"]["kimi"]["top1"], "单键程序");
       }},
      {"a program for another key", nothing, "macro",
       R"({"profile":"kimi","key":"top2","text":)" + json::dump(kMacro) + "}",
       "程序与当前应用或键位不符，请检查 app 和 control", "", 0, no_check},
      {"a program for another profile", nothing, "macro",
       R"({"profile":"claude","key":"top1","text":)" + json::dump(kMacro) + "}",
       "程序与当前应用或键位不符，请检查 app 和 control", "", 0, no_check},
      {"binding over a program removes it",
       [](Engine& e) {
         e.command("macro",
                   J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
       },
       "bind", R"({"profile":"kimi","key":"top1","action":"stop"})", "ok",
       "已保存到此电脑，助手运行时生效", 1,
       [](const json::Value& s, const json::Value& d) {
         // Nothing else refers to a single-key program, so once its key is bound to something
         // else, both the stored program and its entry in the action list must go.
         EXPECT_TRUE(d["macros"].empty());
         EXPECT_FALSE(s["actions"].contains("program:kimi.top1"));
         EXPECT_EQ(s["layouts"]["kimi"]["top1"], "stop");
       }},
      {"alias", nothing, "alias", R"({"profile":"kimi","name":"  My Kimi.EXE "})", "ok",
       "已自动保存", 1,
       [](const json::Value& s, const json::Value&) {
         // The name is normalised before it is stored: the outer spaces and the .EXE ending go and
         // the letters become small, so "  My Kimi.EXE " turns into "my kimi". The inner space
         // stays.
         EXPECT_EQ(s["aliases"], J(R"({"my kimi":"kimi"})"));
       }},
      // A name that is not text is taken in its text form.
      {"alias named by a number", nothing, "alias", R"({"profile":"kimi","name":42})", "ok",
       "已自动保存", 1,
       [](const json::Value& s, const json::Value&) {
         EXPECT_EQ(s["aliases"], J(R"({"42":"kimi"})"));
       }},
      {"alias named by true", nothing, "alias", R"({"profile":"kimi","name":true})", "ok",
       "已自动保存", 1,
       [](const json::Value& s, const json::Value&) {
         EXPECT_EQ(s["aliases"], J(R"({"true":"kimi"})"));
       }},
      {"alias without a name", nothing, "alias", R"({"profile":"kimi"})",
       "请填写独立客户端的程序名", "", 0, no_check},
      {"alias of a browser", nothing, "alias", R"({"profile":"kimi","name":"msedge"})",
       "请填写独立客户端的程序名", "", 0, no_check},
      {"alias of the own program", nothing, "alias", R"({"profile":"kimi","name":"Corvane"})",
       "请填写独立客户端的程序名", "", 0, no_check},
      {"alias removed",
       [](Engine& e) { e.command("alias", J(R"({"profile":"kimi","name":"kw"})")); }, "alias",
       R"({"profile":"kimi","name":"kw","remove":true})", "ok", "已自动保存", 1,
       [](const json::Value& s, const json::Value&) { EXPECT_TRUE(s["aliases"].empty()); }},
      {"capture arms without a commit", nothing, "capture", R"({"profile":"kimi"})", "ok", "", 0,
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["capture"], true); }},
      {"capture cancelled", [](Engine& e) { e.command("capture", J(R"({"profile":"kimi"})")); },
       "capture", R"({"profile":"kimi","cancel":true})", "ok", "", 0,
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["capture"], false); }},
      {"connection while disconnected commits and reconnects", nothing, "connection",
       R"({"bluetooth":false})", "ok", "正在连接…", 1,
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["connected"], false); }},
      {"connection to Bluetooth", nothing, "connection", R"({"bluetooth":true})", "ok", "正在连接…",
       1,
       [](const json::Value& s, const json::Value& d) {
         EXPECT_EQ(d["bluetooth"], true);
         EXPECT_EQ(s["bluetooth"], true);
       }},
      {"connection without a value", nothing, "connection", "{}", "'bluetooth'", "", 0, no_check},
      {"connection not a boolean", nothing, "connection", R"({"bluetooth":1})", "布局设置无效", "",
       0, no_check},
      {"enable", nothing, "enable", R"({"enabled":false})", "ok", "已自动保存", 1,
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["enabled"], false); }},
      {"enable without a value", nothing, "enable", "{}", "'enabled'", "", 0, no_check},
      {"enable with a number", nothing, "enable", R"({"enabled":1})", "布局设置无效", "", 0,
       no_check},
      {"send mode", nothing, "send", R"({"send":"primary_enter"})", "ok", "已自动保存", 1,
       [](const json::Value& s, const json::Value&) { EXPECT_EQ(s["send"], "primary_enter"); }},
      {"unknown send mode", nothing, "send", R"({"send":"shift"})", "布局设置无效", "", 0,
       no_check},
      {"import a keyboard program", nothing, "program", body_text("text", kKeyboard), "ok",
       "程序已检查，请确认后启用", 1,
       [](const json::Value& s, const json::Value&) {
         // Importing stores the program but does not switch it on; using stays false until a
         // separate use command.
         EXPECT_EQ(s["program"]["name"], "K");
         EXPECT_EQ(s["using"], false);
       }},
      {"a broken keyboard program", nothing, "program", body_text("text", "{]"), bad_program, "", 0,
       no_check},
      {"use without a program", nothing, "use", R"({"using":true})", "请先导入整机程序", "", 0,
       no_check},
      {"use without a value", nothing, "use", "{}", "'using'", "", 0, no_check},
      {"use turns following on",
       [](Engine& e) {
         // Following is switched off after the import, so the check can tell that use turns it on
         // again by itself.
         e.command("program", J(body_text("text", kKeyboard)));
         e.command("enable", J(R"({"enabled":false})"));
       },
       "use", R"({"using":true})", "ok", "已自动保存", 1,
       [](const json::Value& s, const json::Value&) {
         EXPECT_EQ(s["using"], true);
         EXPECT_EQ(s["enabled"], true);
       }},
      {"remove the program",
       [](Engine& e) {
         e.command("program", J(body_text("text", kKeyboard)));
         e.command("use", J(R"({"using":true})"));
       },
       "remove", "{}", "ok", "已自动保存", 1,
       [](const json::Value& s, const json::Value&) {
         // Using must fall together with the program; otherwise the engine would be set to run a
         // program that no longer exists.
         EXPECT_EQ(s["using"], false);
         EXPECT_TRUE(s["program"].is_null());
       }},
      {"reset without confirmation", nothing, "reset", R"({"confirm":1})", "请确认恢复默认键位", "",
       0, no_check},
      {"a failed check keeps the programs",
       [](Engine& e) {
         // A program is stored first so that there is something to lose. The loop's comparison of
         // the whole snapshot and the file then shows that the refused use left it in place.
         e.command("macro",
                   J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
       },
       "use", R"({"using":true})", "请先导入整机程序", "", 0, no_check},
      {"reset",
       [](Engine& e) {
         // Each of these sets something that reset has to deal with: the transport, an alias, a
         // program, a client binding and an armed capture. Without them the checks below would
         // pass on an untouched document.
         e.command("connection", J(R"({"bluetooth":true})"));
         e.command("alias", J(R"({"profile":"kimi","name":"kw"})"));
         e.command("macro",
                   J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
         bind(e, "chatgpt", "top2", "stop");
         e.command("capture", J(R"({"profile":"kimi"})"));
       },
       "reset", R"({"confirm":true})", "ok", "已恢复本系统默认键位", 1,
       [](const json::Value& s, const json::Value& d) {
         // The chosen transport survives a reset, while aliases, programs and bindings are
         // cleared.
         EXPECT_EQ(d["bluetooth"], true);
         EXPECT_TRUE(d["aliases"].empty());
         EXPECT_TRUE(d["macros"].empty());
         EXPECT_TRUE(d["bindings"].empty());
         // Reset queues the default code of each of the 21 office controls, not only of those the
         // user had changed, so the keypad ends up with the defaults whatever it held before.
         EXPECT_EQ(d["pending"].size(), 21u);
         for (const auto& [control, action] : layouts::OFFICE)
           EXPECT_EQ(d["pending"][control], code(action)) << control;
         // An armed capture would otherwise add an alias to the document that was just reset.
         EXPECT_EQ(s["capture"], false);
       }},
      {"focus commits nothing", nothing, "focus", R"({"active":true})", "ok", "", 0, no_check},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own engine, keypad and folder, so rows do not depend on their order.
    Rig rig;
    Engine& e = *rig.engine;
    const Documents& docs = rig.docs;
    c.before(e);
    // Taken after the row's preparing commands, so revision and the file are compared from there.
    // A reset prepared by four commits still has to count as one.
    const json::Value before = e.snapshot();
    const std::string bytes = docs.bytes();
    // message_of gives "ok" when nothing is thrown, so a success and a failure are compared
    // through the same string.
    const std::string error = message_of<Error>([&] { e.command(c.op, J(c.body)); });
    EXPECT_EQ(error, c.error);
    const json::Value after = e.snapshot();
    EXPECT_EQ(after["revision"].get<int>() - before["revision"].get<int>(), c.commits);
    if (c.error != "ok") {
      // The whole snapshot is compared, so a refused command may not touch even the last note or
      // the error text.
      EXPECT_EQ(after, before);
      EXPECT_EQ(docs.bytes(), bytes);
      continue;
    }
    // A command that succeeds without a commit, such as capture or focus, must leave the earlier
    // note standing; the row's own empty text is not used in that case.
    EXPECT_EQ(after["last"], c.commits ? std::string(c.last) : before["last"].get<std::string>());
    c.check(after, read_out(e).document());
    if (c.commits) {
      // Parsed before comparing, so the layout of the stored text does not matter, only its
      // content.
      EXPECT_EQ(json::parse(docs.bytes()), read_out(e).document());
      // The stored document is the one a new engine loads.
      Engine loaded(true, "win32", docs.path());
      EXPECT_EQ(read_out(loaded).document(), read_out(e).document());
    }
  }
}

// Storing has to succeed before the engine takes over the new document. Both halves make the write
// fail and expect the engine to look exactly as it did before the command.
TEST(EngineCommands, AFailedStoreChangesNothing) {
  Documents docs;
  // The document's folder is a file, so storing must fail.
  std::ofstream(docs.path("blocker"), std::ios::binary) << "x";
  // Construction still works here, because a document that cannot be found counts as missing and
  // gives the defaults. Only the later store runs into the file that stands where a folder is
  // needed.
  Engine e(true, "win32", docs.path("blocker") + "/layouts.json");
  const json::Value before = e.snapshot();
  EXPECT_NE(message_of<IoError>([&] { bind(e, "office", "top1", "stop"); }), "ok");
  EXPECT_EQ(e.snapshot(), before);

  // Also with programs, which a commit takes over from the committed document.
  Engine stored(true, "win32", docs.path());
  stored.command("macro",
                 J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
  const json::Value held = stored.snapshot();
  std::filesystem::remove(docs.path());
  // The document's path becomes a folder with another folder inside it, so a file can no longer be
  // put in its place.
  std::filesystem::create_directories(std::filesystem::path(docs.path()) / "in the way");
  EXPECT_NE(message_of<IoError>([&] { bind(stored, "office", "top1", "stop"); }), "ok");
  EXPECT_EQ(stored.snapshot(), held);
  // If the failed commit had moved the programs out of the committed document and not kept them
  // there, this count would be 0 although the bind was refused.
  EXPECT_EQ(read_out(stored).document()["macros"].size(), 1u);
}

TEST(EngineCommands, ConnectionWithTheSameValueWhileConnectedChangesNothing) {
  Documents docs;
  Engine e(true, "win32", docs.path());
  e.attach();
  const json::Value before = e.snapshot();
  // A raised generation would drop keys in flight, so a command that changes nothing must leave it
  // alone as well as the revision and the file.
  const std::int64_t generation = read_out(e).generation();
  e.command("connection", J(R"({"bluetooth":false})"));
  EXPECT_EQ(e.snapshot(), before);
  EXPECT_EQ(read_out(e).generation(), generation);
  EXPECT_EQ(docs.bytes(), "<absent>");
  // A different value commits, drops the connection at once and asks for a new one.
  e.command("connection", J(R"({"bluetooth":true})"));
  // Read straight after the command, with no loop running, so the lost connection and the empty
  // transport are the command's own work.
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["transport"], "");
  EXPECT_EQ(s["last"], "正在连接…");
}

// The same bind as in the command table, but attached: the note now speaks of writing to the
// keypad instead of a later sync. No flush is needed, since the note is set when the bind commits.
TEST(EngineCommands, BindWhileConnectedSaysItWritesToTheKeypad) {
  Documents docs;
  Engine e(true, "win32", docs.path());
  e.attach();
  bind(e, "office", "top2", "key:Primary+B");
  EXPECT_EQ(e.snapshot()["last"], "正在自动保存到键盘");
}

TEST(EngineCommands, PermissionsPromptsAndObservesAtOnce) {
  Rig rig;
  rig.desktop->show(testing::FakeDesktop::client("claude"));
  rig.engine->command("permissions", J("{}"));
  EXPECT_EQ(rig.desktop->prompts(), 1);
  // The test never calls observe, so claude can only have become the active profile through the
  // permissions command.
  EXPECT_EQ(rig.engine->active(), "claude");
  EXPECT_EQ(rig.engine->snapshot()["permission"], true);
}

// ---------------------------------------------------------------------------------------------
// Snapshot

TEST(EngineSnapshot, FieldsInOrder) {
  // The order is part of the contract: keys are gathered as the snapshot yields them and compared
  // as a list, so a moved field fails just like a missing one. A new field has to be added here at
  // its place.
  const std::vector<std::string> fields = {
      "active",     "connected", "live",     "bluetooth", "transport", "layouts", "hints",
      "actions",    "macros",    "rows",     "profiles",  "aliases",   "capture", "mac",
      "permission", "simulated", "enabled",  "pending",   "send",      "using",   "program",
      "error",      "last",      "last_key", "revision",  "zoom"};
  for (bool sim : {false, true}) {
    Documents docs;
    Engine e(sim, "win32", docs.path());
    const json::Value s = e.snapshot();
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    std::vector<std::string> expected = fields;
    // A simulated engine adds its three extra fields at the end, so the order of the common ones
    // is the same in both modes.
    if (sim) expected.insert(expected.end(), {"trace", "changes", "mask"});
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(s["simulated"], sim);
    ASSERT_EQ(s["layouts"].size(), 10u);
    std::size_t i = 0;
    // Walks the snapshot's layouts and the APPS table in step, so the profiles must come in the
    // table's order. Each layout has to name all 21 controls even though no binding is stored.
    for (const auto& [profile, layout] : s["layouts"].items()) {
      EXPECT_EQ(profile, layouts::APPS[i++].id);
      EXPECT_EQ(layout.size(), 21u);
      EXPECT_EQ(layout.begin().key(), "top1");
    }
    EXPECT_EQ(s["profiles"]["doubao"], "豆包");
    // The counts match only because no program is stored; a single-key program would add an action
    // of its own to the list.
    EXPECT_EQ(s["actions"].size(), layouts::ACTIONS.size());
    EXPECT_EQ(s["actions"].begin().key(), layouts::ACTIONS[0].name);
    EXPECT_EQ(s["rows"].size(), 3u);
  }
}

TEST(EngineSnapshot, TransportFollowsTheLinkOnlyWhileConnected) {
  Documents docs;
  Engine e(true, "win32", docs.path());
  EXPECT_EQ(e.snapshot()["transport"], "");
  e.attach();
  EXPECT_EQ(e.snapshot()["transport"], "USB");
  e.command("connection", J(R"({"bluetooth":true})"));
  EXPECT_EQ(e.snapshot()["transport"], "");
  // Built on the file that the first engine has just stored with Bluetooth chosen. The connection
  // command above must therefore come first, or this engine would report USB.
  Engine wireless(true, "win32", docs.path());
  wireless.attach();
  EXPECT_EQ(wireless.snapshot()["transport"], "蓝牙");
  EXPECT_EQ(e.snapshot()["mac"], false);
  EXPECT_EQ(Engine(true, "darwin", docs.path("mac.json")).snapshot()["mac"], true);
}

// An office key is resolved in three stages: the user's binding comes first, then the action
// matching the code that the keypad holds, then the default when that code matches no action. The
// codes are stored before attach, which is when the engine reads them.
TEST(EngineSnapshot, OfficeShowsTheKeypadsOwnCodesUnderTheUsersBindings) {
  Rig rig;
  rig.keypad->store("top3", code("key:Primary+Z"));  // undo
  rig.keypad->store("top4", 0x7E40);                 // stands for no action
  rig.engine->attach();
  const layouts::Layout office = rig.engine->mapping("office");
  EXPECT_EQ(office.at("top3"), "undo");
  EXPECT_EQ(office.at("top4"), "capture");
  bind(*rig.engine, "office", "top3", "stop");
  EXPECT_EQ(rig.engine->mapping("office").at("top3"), "stop");
  // mapping has its own message for an unknown profile, different from the one that commands give.
  EXPECT_EQ(message_of([&] { rig.engine->mapping("nope"); }), "找不到此应用");
}

// The snapshot keeps its layouts, hints and action list between calls; after every kind of
// change they must equal those of an engine built afresh on the same document and keypad, and
// the kept state text must be the snapshot's text.
TEST(EngineSnapshot, KeptPartsFollowEveryChangeOfTheirInputs) {
  Rig rig;
  Engine& e = *rig.engine;
  auto fresh_parts = [&] {
    Documents docs;
    // Rebuilds the inputs from scratch: the committed document goes to a second folder and the
    // keypad's codes are copied to a second simulated keypad. An engine built on these has nothing
    // kept from earlier, so it shows what the kept parts ought to be.
    document::persist(docs.path(), read_out(e).document());
    auto keypad = std::make_shared<engine::SimBoard>(false);
    for (const auto& [control, held] : rig.keypad->map()) keypad->store(control, held);
    Engine fresh(false, "win32", docs.path(), Engine::Parts{nullptr, keypad, rig.desktop});
    fresh.attach();
    return fresh.snapshot();
  };
  // The steps run in this order on one engine and build on each other; the renamed program, for
  // instance, needs the one stored before it. Steps that flush or attach change the keypad's codes
  // as well as the document.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"attached", [&] { e.attach(); }},
      {"an office shortcut written to the keypad",
       [&] { bind(e, "office", "top2", "key:Primary+B"), e.flush(); }},
      {"the keypad changed elsewhere, nothing committed",
       [&] { rig.keypad->store("top4", code("undo")), e.attach(); }},
      {"another send mode", [&] { e.command("send", J(R"({"send":"enter"})")); }},
      {"a single-key program",
       [&] {
         e.command("macro",
                   J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(kMacro) + "}"));
       }},
      {"the program renamed",
       [&] {
         std::string renamed = kMacro;
         // The search includes the quotes, so it finds the name and not a letter elsewhere. The
         // action stays "program:kimi.top1" and only its label goes from M to N, a change that
         // comparing action ids alone would miss.
         renamed.replace(renamed.find(R"("M")"), 3, R"("N")");
         e.command("macro",
                   J(R"({"profile":"kimi","key":"top1","text":)" + json::dump(renamed) + "}"));
       }},
      {"the program's key bound again", [&] { bind(e, "kimi", "top1", "stop"); }},
      {"an AI binding", [&] { bind(e, "chatgpt", "top3", "think_deep"); }},
      {"a failed command", [&] { EXPECT_ANY_THROW(bind(e, "chatgpt", "nope", "stop")); }},
      {"reset and written", [&] { e.command("reset", J(R"({"confirm":true})")), e.flush(); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    e.state_text();  // kept from before the step, as a poller holds it
    step();
    const json::Value kept = e.snapshot();
    const json::Value expected = fresh_parts();
    // Only these three fields are compared with the fresh engine, because others, such as
    // revision, depend on the commands each engine has been through.
    for (const char* field : {"layouts", "hints", "actions"})
      EXPECT_EQ(kept[field], expected[field]) << field;
    // The kept state text, too, is the same engine's fresh snapshot.
    EXPECT_EQ(stale_members(*e.state_text(), kept), "");
  }
}

// Every poller shares the kept state text, yet none gets one older than its call: each thread
// commits now and then and asks after every step, and must see at least the revision reached
// before it asked.
TEST(EngineSnapshot, TheKeptStateTextIsNeverOlderThanTheCall) {
  Documents docs;
  Engine e(true, "win32", docs.path());
  std::atomic<int> stale{0}, calls{0};
  // Holds addresses, not contents: two calls that got the same kept text count once, while a text
  // built anew counts again even if it reads the same.
  std::set<const std::string*> texts;
  std::mutex texts_lock;
  std::vector<std::thread> pollers;
  for (int t = 0; t < 8; ++t) {
    pollers.emplace_back([&, t] {
      // The thread number picks one of top1 to top6, so with eight threads two pairs share a key.
      // The two bodies bind that key and restore it in turn.
      const json::Value bodies[2] = {
          {{"profile", "office"}, {"key", "top" + std::to_string(t % 6 + 1)}, {"action", "stop"}},
          {{"profile", "office"}, {"key", "top" + std::to_string(t % 6 + 1)}, {"action", nullptr}}};
      // Keeping the shared pointers stops a text from being freed while the thread runs, so a
      // later one cannot appear at the same address and be taken for it.
      std::vector<std::shared_ptr<const std::string>> held;
      for (int i = 0; i < 60; ++i) {
        // Commits at i = 0, 6, 12 up to 54, so 10 per thread and 80 in all against 480 calls. The
        // index i / 6 % 2 switches between the two bodies.
        if (i % 6 == 0) e.command("bind", bodies[i / 6 % 2]);
        // Must be read before the text is asked for. Read afterwards, it could include another
        // thread's commit made in between, and a text that was current when requested would count
        // as stale.
        const std::int64_t reached = read_out(e).revision();
        held.push_back(e.state_text());
        ++calls;
        if (json::parse(*held.back())["revision"].get<std::int64_t>() < reached) ++stale;
      }
      std::lock_guard hold(texts_lock);
      for (const auto& text : held) texts.insert(text.get());
    });
  }
  for (auto& p : pollers) p.join();
  EXPECT_EQ(stale, 0);
  // With 480 calls, fewer than 240 different texts may have been built, which leaves ample room
  // above the 80 commits.
  EXPECT_LT(texts.size(), static_cast<std::size_t>(calls.load()) / 2);  // built far less often
}

// ---------------------------------------------------------------------------------------------
// Lease mask

std::uint32_t bits(std::initializer_list<const char*> controls) {
  std::uint32_t mask = 0;
  for (const char* c : controls) mask |= 1u << *layouts::bit_of(c);
  return mask;
}

TEST(EngineMask, WhenTheEngineLeases) {
  // The controls that chatgpt's default layout gives to the engine rather than to the keypad.
  // Other cases add to this set.
  const std::uint32_t ai = bits({"top1", "top3", "middle3", "middle4", "middle6", "enter"});
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::uint32_t mask;
  };
  // A control belongs in the mask when the engine has to perform it because the keypad's own code
  // would not do the right thing. Following switched off, missing permission, the own program, no
  // window or an elevated window in front each bring the mask to 0.
  const std::vector<Case> cases = {
      {"office with the keypad's own codes", [](Rig&) {}, 0},
      {"an AI client leases its client actions",
       [](Rig& r) { r.desktop->show(r.desktop->client("chatgpt")); }, ai},
      {"following off",
       [](Rig& r) {
         r.desktop->show(r.desktop->client("chatgpt"));
         r.engine->command("enable", J(R"({"enabled":false})"));
       },
       0},
      {"no permission",
       [](Rig& r) {
         r.desktop->show(r.desktop->client("chatgpt"));
         r.desktop->set_accessibility(false);
       },
       0},
      {"the own program in front",
       [](Rig& r) { r.desktop->show(testing::FakeDesktop::program("Corvane-Windows.exe")); }, 0},
      {"no window in front", [](Rig& r) { r.desktop->show(Foreground{}); }, 0},
      {"an elevated client: its output would be dropped",
       [](Rig& r) {
         // The same client leases its keys when it is not elevated, so the flag alone accounts for
         // the 0.
         Foreground fg = r.desktop->client("chatgpt");
         fg.elevated = true;
         r.desktop->show(fg);
       },
       0},
      {"the keyboard program leases every control",
       [](Rig& r) {
         r.engine->command("program", J(body_text("text", kKeyboard)));
         r.engine->command("use", J(R"({"using":true})"));
       },
       layouts::ALL_BITS},
      {"a zoom-layer turn takes the dial group",
       [](Rig& r) {
         // Binding a single zoom turn adds all three dial controls, since ccw, cw and dial are
         // leased together and not one by one.
         r.desktop->show(r.desktop->client("chatgpt"));
         bind(*r.engine, "chatgpt", "zoom_cw", "vol_up");
       },
       ai | bits({"ccw", "cw", "dial"})},
      {"grok leases dictation although the keypad has its code",
       [](Rig& r) { r.desktop->show(r.desktop->client("grok")); }, ai | bits({"dictate"})},
      {"an office shortcut not yet written",
       [](Rig& r) { bind(*r.engine, "office", "top2", "key:Primary+B"); }, bits({"top2"})},
      {"an office code that stands for no action performs the default",
       [](Rig& r) { r.keypad->store("top4", 0x7E40); }, bits({"top4"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Office is in front unless the row's setup shows something else, so rows that only bind a key
    // or store a code are judged in the office profile.
    rig.desktop->show(testing::FakeDesktop::client("office"));
    c.setup(rig);
    // Attach comes after the setup so that it reads codes the setup stored, and observe comes last
    // so that the mask is worked out for the window then in front.
    rig.engine->attach();
    rig.engine->observe();
    EXPECT_EQ(read_out(*rig.engine).mask(), c.mask);
  }
}

TEST(EngineMask, TheKeyboardProgramLeasesEveryControlInEveryProfile) {
  Rig rig;
  rig.engine->command("program", J(body_text("text", kKeyboard)));
  rig.engine->command("use", J(R"({"using":true})"));
  rig.engine->attach();
  for (const layouts::App& app : layouts::APPS) {
    SCOPED_TRACE(app.id);
    rig.desktop->show(testing::FakeDesktop::client(app.id));
    rig.engine->observe();
    EXPECT_EQ(rig.engine->active(), app.id);
    // Written out as a number, with 19 bits set, so a change in the controls' bit positions shows
    // up here even if the engine's own constant changes along with it.
    EXPECT_EQ(read_out(*rig.engine).mask(), 0x74BFFFu);
  }
}

TEST(EngineMask, FollowsEveryChangeOfItsInputs) {
  const std::uint32_t ai = bits({"top1", "top3", "middle3", "middle4", "middle6", "enter"});
  Rig rig;
  Engine& e = *rig.engine;
  rig.desktop->show(rig.desktop->client("chatgpt"));
  e.attach();
  e.observe();
  // Each step starts from what the previous one left, so top2 stays in the mask once it is bound.
  // Steps that only send a command do not observe: a commit has to work out the mask by itself,
  // whereas a change on the desktop takes effect with the next observation.
  const std::vector<std::pair<std::function<void()>, std::uint32_t>> steps = {
      {[] {}, ai},
      {[&] { rig.desktop->set_accessibility(false), e.observe(); }, 0},
      {[&] { rig.desktop->set_accessibility(true), e.observe(); }, ai},
      {[&] { e.command("enable", J(R"({"enabled":false})")); }, 0},
      {[&] { e.command("enable", J(R"({"enabled":true})")); }, ai},
      {[&] { bind(e, "chatgpt", "top2", "stop"); }, ai | bits({"top2"})},
      {[&] { rig.desktop->show(testing::FakeDesktop::program("corvane")), e.observe(); }, 0},
      {[&] { rig.desktop->show(rig.desktop->client("chatgpt")), e.observe(); },
       ai | bits({"top2"})},
      {[&] { rig.desktop->show(rig.desktop->client("office")), e.observe(); }, 0},
      {[&] { e.command("connection", J(R"({"bluetooth":true})")); }, 0},
  };
  int i = 0;
  for (const auto& [step, mask] : steps) {
    step();
    EXPECT_EQ(read_out(e).mask(), mask) << "step " << i++;
  }
}

// Flushing writes to the keypad first and stores the document afterwards, so a failure in between
// leaves the two apart. The mask then has to follow the code that the keypad really holds.
TEST(EngineMask, FollowsTheKeypadAfterAWriteWhoseCommitFailed) {
  Documents docs;
  Engine e(true, "win32", docs.path());
  e.command("simulate", J(R"({"profile":"office"})"));
  e.attach();
  bind(e, "office", "top2", "key:Primary+B");
  ASSERT_EQ(read_out(e).mask() & bits({"top2"}),
            bits({"top2"}));  // pending: the engine performs it
  // The keypad takes the code, but storing the document afterwards fails.
  os::set_replace_step([](const std::string&, const std::string&) { return 5ul; });
  // The failure is kept in a string and checked only after the replace step is restored, so the
  // failing step does not remain set for later tests.
  const std::string failure = message_of<IoError>([&] { e.flush(); });
  os::set_replace_step({});
  EXPECT_NE(failure, "ok");
  EXPECT_EQ(read_out(e).mask() & bits({"top2"}), 0u);  // the keypad now does it alone
}

// While the settings page reports focus, the browser in front must not switch the profile, so the
// user can go on editing the layout of claude. Nothing may be leased meanwhile, because the keys
// would act on the browser.
TEST(EngineMask, TheSettingsPageKeepsTheProfileAndLeasesNothing) {
  Rig rig(true);
  Engine& e = *rig.engine;
  e.attach();
  rig.desktop->show(rig.desktop->client("claude"));
  e.observe();
  // Makes sure that claude has leased keys to begin with; otherwise the zeros below would prove
  // nothing.
  ASSERT_NE(read_out(e).mask(), 0u);
  e.command("focus", J(R"({"active":true})"));
  rig.desktop->show(testing::FakeDesktop::program("msedge"));
  for (int i = 0; i < 3; ++i) {  // the page reports focus every 1.1 s
    // Three rounds make 3.3 s, longer than one report lasts, so the profile survives only if each
    // report starts the period again.
    rig.clock->advance(1100ms);
    e.command("focus", J(R"({"active":true})"));
    e.observe();
    EXPECT_EQ(e.active(), "claude");
    EXPECT_EQ(read_out(e).mask(), 0u);
  }
  // Measured from the last report, 1601 ms is past the end of the period while the 1100 ms between
  // reports is within it. The browser then counts as an ordinary unknown program, which gives
  // office.
  rig.clock->advance(1601ms);
  e.observe();
  EXPECT_EQ(e.active(), "office");
  // Lost focus closes the window at once.
  rig.desktop->show(rig.desktop->client("claude"));
  e.observe();
  // No time passes on the manual clock between these two commands and the observation, so only the
  // second one can have ended the period.
  e.command("focus", J(R"({"active":true})"));
  e.command("focus", J(R"({"active":false})"));
  rig.desktop->show(testing::FakeDesktop::program("msedge"));
  e.observe();
  EXPECT_EQ(e.active(), "office");
}

// ---------------------------------------------------------------------------------------------
// Observation and alias capture

TEST(EngineObserve, ProfileChangesRaiseTheGeneration) {
  // The generation tells keys read for an earlier situation from current ones. It has to rise
  // whenever a key could land in the wrong place, and must stay put otherwise, or good keys would
  // be dropped.
  Rig rig;
  Engine& e = *rig.engine;
  rig.desktop->show(rig.desktop->client("kimi"));
  e.observe();
  const std::int64_t g = read_out(e).generation();
  e.observe();
  EXPECT_EQ(read_out(e).generation(), g);
  rig.desktop->show(rig.desktop->client("kimi", 2));  // another window of the same client
  e.observe();
  // The profile is still kimi, yet the generation rises by one: a key meant for the first window
  // must not reach the second.
  EXPECT_EQ(read_out(e).generation(), g + 1);
  e.command("alias", J(R"({"profile":"doubao","name":"kimi"})"));
  EXPECT_EQ(read_out(e).generation(), g + 2);
  e.observe();
  EXPECT_EQ(e.active(), "doubao");
  // Two separate rises follow the alias: one for the commit, giving g + 2, and one when the next
  // observation finds that the same window now belongs to doubao, giving g + 3.
  EXPECT_EQ(read_out(e).generation(), g + 3);
}

TEST(EngineObserve, AnElevatedClientIsToldOnceUntilAnotherWindowComesUp) {
  const std::uint32_t ai = bits({"top1", "top3", "middle3", "middle4", "middle6", "enter"});
  const std::string refused = "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
  Rig rig;
  Engine& e = *rig.engine;
  e.attach();
  Foreground elevated = rig.desktop->client("chatgpt", 2);
  elevated.elevated = true;
  rig.desktop->show(elevated);
  e.observe();
  EXPECT_EQ(e.snapshot()["error"], refused);
  EXPECT_EQ(read_out(e).mask(), 0u);
  // The value is already true, so the command is here only for its commit, which removes the text
  // while the elevated window stays in front.
  e.command("enable", J(R"({"enabled":true})"));  // a stored document clears the error
  e.observe();
  e.observe();
  EXPECT_EQ(e.snapshot()["error"], "");  // told once
  EXPECT_EQ(read_out(e).mask(), 0u);

  // Back after nothing was in front: a new elevated foreground, told again.
  rig.desktop->show(Foreground{});
  e.observe();
  rig.desktop->show(elevated);
  e.observe();
  EXPECT_EQ(e.snapshot()["error"], refused);
  // Another window comes up: it leases, and the text goes with the elevated window.
  rig.desktop->show(rig.desktop->client("chatgpt"));
  e.observe();
  EXPECT_EQ(e.snapshot()["error"], "");
  EXPECT_EQ(read_out(e).mask(), ai);
}

TEST(EngineObserve, TheElevatedTextShowsOnlyWhenItKeptKeysFromBeingLeased) {
  const std::string refused = "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
  const auto elevated = [](const char* profile) {
    Foreground fg = testing::FakeDesktop::client(profile);
    fg.elevated = true;
    return fg;
  };
  // In the rows with no error the engine would have leased nothing anyway, so the elevation took
  // nothing away and a warning would mislead the user.
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    Foreground front;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a client whose keys it would lease", [](Rig& r) { r.engine->attach(); },
       elevated("chatgpt"), refused},
      {"following off",
       [](Rig& r) {
         r.engine->command("enable", J(R"({"enabled":false})"));
         r.engine->attach();
       },
       elevated("chatgpt"), ""},
      {"the keypad does everything itself", [](Rig& r) { r.engine->attach(); }, elevated("office"),
       ""},
      {"no keypad attached", [](Rig&) {}, elevated("chatgpt"), ""},
      {"no permission",
       [](Rig& r) {
         r.desktop->set_accessibility(false);
         r.engine->attach();
       },
       elevated("chatgpt"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.desktop->show(c.front);
    rig.engine->observe();
    // The second observation sees the same window again and must neither add the text late nor
    // take it away.
    rig.engine->observe();
    EXPECT_EQ(rig.engine->snapshot()["error"], c.error);
  }

  // Following turned on while the window stays: now a lease is refused, and that is said.
  Rig rig;
  // The window is first seen while following is off and nothing is reported. That quiet
  // observation must not use up the one report, because the refusal begins only when following is
  // turned on.
  rig.engine->command("enable", J(R"({"enabled":false})"));
  rig.engine->attach();
  rig.desktop->show(elevated("chatgpt"));
  rig.engine->observe();
  rig.engine->command("enable", J(R"({"enabled":true})"));
  rig.engine->observe();
  EXPECT_EQ(rig.engine->snapshot()["error"], refused);
}

// Both texts share the one error field, and the keypad's failure has to win. This test calls
// start, since the failure is noticed by the running loop; hence the waits with eventually instead
// of direct checks.
TEST(EngineObserve, TheElevatedTextNeverReplacesAKeypadError) {
  Rig rig;
  Engine& e = *rig.engine;
  rig.desktop->show(testing::FakeDesktop::client("chatgpt"));
  e.start();
  // Waits for a lease on a normal window first, so the keypad is known to be attached before it is
  // made unusable.
  ASSERT_TRUE(eventually([&] { return read_out(e).mask() != 0; }));
  rig.keypad->set_usable(false);
  ASSERT_TRUE(eventually([&] { return e.snapshot()["error"] == "模拟设备已断开"; }));
  Foreground elevated = testing::FakeDesktop::client("chatgpt", 2);
  elevated.elevated = true;
  rig.desktop->show(elevated);
  e.observe();
  EXPECT_EQ(e.snapshot()["error"], "模拟设备已断开");
  e.close();
}

TEST(EngineObserve, CaptureWaitsForAnotherProgramAndTimesOut) {
  Rig rig(true);
  Engine& e = *rig.engine;
  rig.desktop->show(testing::FakeDesktop::program("Corvane.exe"));
  e.observe();
  // Armed while the own program is in front, as when the user clicks in the settings. The loop
  // then shows that the own program and browsers are passed over and capture goes on waiting.
  e.command("capture", J(R"({"profile":"kimi"})"));
  for (const char* front : {"Corvane.exe", "msedge", "chrome"}) {
    rig.desktop->show(testing::FakeDesktop::program(front));
    e.observe();
    EXPECT_EQ(e.snapshot()["capture"], true) << front;
  }
  rig.desktop->show(testing::FakeDesktop::program("C:\\Apps\\Moonshot.exe"));
  e.observe();
  json::Value s = e.snapshot();
  EXPECT_EQ(s["capture"], false);
  // The full path is cut down to the program's name, so "C:\Apps\Moonshot.exe" is stored as
  // "moonshot", the same form the alias command gives.
  EXPECT_EQ(s["aliases"], J(R"({"moonshot":"kimi"})"));
  EXPECT_EQ(s["last"], "已识别 moonshot");
  EXPECT_EQ(s["revision"], 1);
  // The observation that captured the program also applies the new alias, so kimi is active
  // without a second observe.
  EXPECT_EQ(e.active(), "kimi");

  // Armed while a client is in front: that client itself is not taken.
  e.command("capture", J(R"({"profile":"claude"})"));
  e.observe();
  EXPECT_EQ(e.snapshot()["capture"], true);
  // Moonshot has been in front since before the arming, so nothing is captured and the limit is
  // reached at 20 s. Giving up disarms and sets an error but commits nothing, so revision stays at
  // 1.
  rig.clock->advance(20s);
  e.observe();
  s = e.snapshot();
  EXPECT_EQ(s["capture"], false);
  EXPECT_EQ(s["error"], "识别已超时，请重新选择应用");
  EXPECT_EQ(s["revision"], 1);
}

TEST(EngineObserve, AFailedCaptureCommitStaysArmed) {
  Rig rig(true);
  Engine& e = *rig.engine;
  e.command("capture", J(R"({"profile":"kimi"})"));
  // A name of 201 characters is refused as an alias, which makes the commit inside observe fail.
  rig.desktop->show(testing::FakeDesktop::program(std::string(201, 'x')));
  EXPECT_EQ(message_of([&] { e.observe(); }), "请填写独立客户端的程序名");
  // Capture may be disarmed only once the alias is stored. Disarming first would lose the user's
  // request, and the valid program shown next would not be taken.
  EXPECT_EQ(e.snapshot()["capture"], true);
  rig.desktop->show(testing::FakeDesktop::program("moonshot"));
  e.observe();
  EXPECT_EQ(e.snapshot()["aliases"], J(R"({"moonshot":"kimi"})"));
}

}  // namespace
}  // namespace corvane::engine_test
