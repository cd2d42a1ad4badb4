/*
 * Pins down the configuration document: its defaults, the order and wording of its checks, its
 * text form, and how it is stored and read back. The in-memory tests edit a fresh defaults() and
 * hand it to validate() or serialize(); those on the Folder fixture persist() and load() real
 * files, then compare bytes and the folder's listing. Failures are compared as text through
 * message_of, which yields "ok" when nothing is thrown. Two tests install a failing step in os
 * that would outlast them, so each must be cleared before the next test runs.
 */
#include "app/engine/document.hpp"
#include "tests/support/system_text.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"

namespace corvane::document {
namespace {

namespace fs = std::filesystem;

json::Value J(std::string_view text) { return json::parse(text); }

using test_support::message_of;
using test_support::slurp;

using test_support::EnvGuard;
using test_support::set_env;

// A fresh folder for one test, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  // The replace step installed by a test captures that test's locals by reference, so it must not
  // survive into the next one.
  void TearDown() override { os::set_replace_step({}); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& p, const std::string& bytes) const {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Sorted, because directory iteration has no defined order. Subfolders are listed by name but
  // not entered.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test_support::TempFolder temp_{"corvane-doc-"};
  // A reference into temp_, so temp_ has to stay declared above it: members are initialized in
  // declaration order.
  const fs::path& dir_ = temp_.path();
};

const char* kKeyboard =
    R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})";
// Its app and control make up the only library key it may be filed under, kimi.top1; the cases
// below file it correctly and wrongly.
const char* kMacro =
    R"({"version":1,"app":"kimi","control":"top1","name":"M","steps":[{"key":"Primary+C"}]})";

// The comparison is on dumped text rather than on values, so a key that moves fails as surely as a
// changed default.
TEST(Document, DefaultsAreValidAndInKeyOrder) {
  json::Value doc = defaults();
  EXPECT_EQ(json::dump(doc),
            R"({"version":1,"enabled":true,"bindings":{},"aliases":{},"pending":{},"send":"auto",)"
            R"("program":null,"using":false,"bluetooth":false,"macros":{}})");
  // The addresses are compared: validate hands back the very document it was given, not a copy,
  // for either system.
  EXPECT_EQ(&validate(doc, false), &doc);
  EXPECT_EQ(&validate(doc, true), &doc);
}

// Each row breaks a valid document and names the message expected. Rows labelled "before" break
// two rules at once, so the message shows which check ran first: with version 2 and enabled 1, the
// shape is reported and not the setting.
TEST(Document, ValidationChecksInOrder) {
  using Edit = std::function<void(json::Value&)>;
  // The two sides of the alias length limit: 200 characters pass, 201 are refused. The edits
  // capture these strings by reference, so they are declared ahead of the table.
  std::string alias200(200, 'a'), alias201(201, 'a');
  struct Case {
    const char* label;
    Edit edit;
    const char* message;
    // Passed as validate's second argument. Shortcuts and pending codes depend on the system:
    // key:Fn+A is refused without it and accepted with it.
    bool mac = false;
  } cases[] = {
      {"defaults", [](json::Value&) {}, "ok"},
      {"not an object", [](json::Value& d) { d = json::Value::array(); },
       "不是 Corvane 的配置文件"},
      {"eleventh key", [](json::Value& d) { d["extra"] = 1; }, "不是 Corvane 的配置文件"},
      {"no send", [](json::Value& d) { d.erase("send"); }, "不是 Corvane 的配置文件"},
      {"version 2", [](json::Value& d) { d["version"] = 2; }, "不是 Corvane 的配置文件"},
      {"version true", [](json::Value& d) { d["version"] = true; }, "不是 Corvane 的配置文件"},
      {"version 1.0", [](json::Value& d) { d["version"] = 1.0; }, "ok"},
      {"shape before settings", [](json::Value& d) { d["version"] = 2, d["enabled"] = 1; },
       "不是 Corvane 的配置文件"},
      {"enabled 1", [](json::Value& d) { d["enabled"] = 1; }, "布局设置无效"},
      {"bluetooth 0", [](json::Value& d) { d["bluetooth"] = 0; }, "布局设置无效"},
      {"using null", [](json::Value& d) { d["using"] = nullptr; }, "布局设置无效"},
      {"send shift", [](json::Value& d) { d["send"] = "shift"; }, "布局设置无效"},
      {"send enter", [](json::Value& d) { d["send"] = "enter"; }, "ok"},
      {"send primary_enter", [](json::Value& d) { d["send"] = "primary_enter"; }, "ok"},
      {"settings before format", [](json::Value& d) { d["send"] = 1, d["aliases"] = 1; },
       "布局设置无效"},
      {"aliases array", [](json::Value& d) { d["aliases"] = json::Value::array(); },
       "布局格式错误"},
      {"bindings null", [](json::Value& d) { d["bindings"] = nullptr; }, "布局格式错误"},
      {"pending string", [](json::Value& d) { d["pending"] = "x"; }, "布局格式错误"},
      {"format before library", [](json::Value& d) { d["pending"] = 1, d["macros"] = 1; },
       "布局格式错误"},
      {"macros array", [](json::Value& d) { d["macros"] = json::Value::array(); },
       "程序库格式无效"},
      {"macros misfiled", [](json::Value& d) { d["macros"]["kimi.top2"] = J(kMacro); },
       "程序与目标键位不符"},
      {"library before bindings",
       [](json::Value& d) { d["macros"] = 1, d["bindings"]["word"] = json::Value::object(); },
       "程序库格式无效"},
      {"unknown profile", [](json::Value& d) { d["bindings"]["word"] = json::Value::object(); },
       "应用不存在"},
      {"profile not object", [](json::Value& d) { d["bindings"]["chatgpt"] = "stop"; },
       "应用不存在"},
      {"bound action", [](json::Value& d) { d["bindings"]["chatgpt"]["top1"] = "new_chat"; }, "ok"},
      {"unknown control", [](json::Value& d) { d["bindings"]["office"]["knob"] = "stop"; },
       "请先选键"},
      {"dial_toggle off the dial",
       [](json::Value& d) { d["bindings"]["office"]["top1"] = "dial_toggle"; },
       "该操作不能分配给这个位置"},
      {"bad shortcut", [](json::Value& d) { d["bindings"]["office"]["top1"] = "key:Hyper+A"; },
       "未知修饰键 hyper"},
      {"mac-only shortcut on Windows",
       [](json::Value& d) { d["bindings"]["office"]["top1"] = "key:Fn+A"; }, "未知修饰键 fn"},
      {"mac-only shortcut on macOS",
       [](json::Value& d) { d["bindings"]["office"]["top1"] = "key:Fn+A"; }, "ok", true},
      {"own program",
       [](json::Value& d) {
         // Both halves are needed: the program in the library, and a binding on the same profile
         // and control as its library key. The next two rows each take one half away.
         d["macros"]["kimi.top1"] = J(kMacro);
         d["bindings"]["kimi"]["top1"] = "program:kimi.top1";
       },
       "ok"},
      {"program not in library",
       [](json::Value& d) { d["bindings"]["kimi"]["top1"] = "program:kimi.top1"; },
       "该操作不能分配给这个位置"},
      {"program of another key",
       [](json::Value& d) {
         // The program exists, yet it belongs to kimi.top1, so office.top1 cannot refer to it.
         d["macros"]["kimi.top1"] = J(kMacro);
         d["bindings"]["office"]["top1"] = "program:kimi.top1";
       },
       "该操作不能分配给这个位置"},
      {"alias", [](json::Value& d) { d["aliases"]["wechat"] = "kimi"; }, "ok"},
      {"alias of 200", [&](json::Value& d) { d["aliases"][alias200] = "kimi"; }, "ok"},
      {"alias of 201", [&](json::Value& d) { d["aliases"][alias201] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"empty alias", [](json::Value& d) { d["aliases"][""] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"browser alias", [](json::Value& d) { d["aliases"]["msedge"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"upper-case alias", [](json::Value& d) { d["aliases"]["WeChat"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"unnormalized alias", [](json::Value& d) { d["aliases"]["wechat.exe"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"own alias", [](json::Value& d) { d["aliases"]["corvane-windows"] = "kimi"; },
       "请填写独立客户端的程序名"},
      {"alias to no profile", [](json::Value& d) { d["aliases"]["wechat"] = "word"; },
       "请填写独立客户端的程序名"},
      {"alias to a number", [](json::Value& d) { d["aliases"]["wechat"] = 3; },
       "请填写独立客户端的程序名"},
      {"bindings before aliases",
       [](json::Value& d) { d["bindings"]["x"] = 1, d["aliases"]["X"] = 1; }, "应用不存在"},
      {"pending default", [](json::Value& d) { d["pending"]["top2"] = 0x0104; }, "ok"},
      {"pending default on macOS", [](json::Value& d) { d["pending"]["top2"] = 0x0804; }, "ok",
       true},
      {"pending for the other system", [](json::Value& d) { d["pending"]["top2"] = 0x0104; },
       "待同步的键位已失效", true},
      {"pending of the binding",
       [](json::Value& d) {
         // A pending code must equal the code of what the office key now performs. Once top2 is
         // bound to copy that is 0x0106, no longer the 0x0104 accepted for the unbound key in the
         // rows above.
         d["bindings"]["office"]["top2"] = "copy";
         d["pending"]["top2"] = 0x0106;
       },
       "ok"},
      {"pending of the replaced default",
       [](json::Value& d) {
         // The same binding with the code of the default it replaced. Writing this entry would put
         // the old key back on the keypad, so it counts as expired.
         d["bindings"]["office"]["top2"] = "copy";
         d["pending"]["top2"] = 0x0104;
       },
       "待同步的键位已失效"},
      {"pending without a code",
       [](json::Value& d) {
         // The action stop has no key code to write to the keypad, so no number can be a valid
         // pending entry for a key bound to it.
         d["bindings"]["office"]["top1"] = "stop";
         d["pending"]["top1"] = 0x0029;
       },
       "待同步的键位已失效"},
      {"pending true", [](json::Value& d) { d["pending"]["top1"] = true; }, "待同步的键位已失效"},
      {"pending 41.0", [](json::Value& d) { d["pending"]["top1"] = 41.0; }, "待同步的键位已失效"},
      {"pending unknown control", [](json::Value& d) { d["pending"]["knob"] = 41; },
       "待同步的键位已失效"},
      {"aliases before pending",
       [](json::Value& d) { d["aliases"]["X"] = 1, d["pending"]["x"] = 1; },
       "请填写独立客户端的程序名"},
      {"program", [](json::Value& d) { d["program"] = J(kKeyboard); }, "ok"},
      {"program in use",
       [](json::Value& d) {
         // using may be true only while program holds a program; further down, the same flag over
         // the default null is refused.
         d["program"] = J(kKeyboard);
         d["using"] = true;
       },
       "ok"},
      {"bad program", [](json::Value& d) { d["program"] = J(kMacro); },
       "整机程序需要 version:2、kind:keyboard、name 和 events"},
      {"pending before program", [](json::Value& d) { d["pending"]["x"] = 1, d["program"] = 1; },
       "待同步的键位已失效"},
      {"using without program", [](json::Value& d) { d["using"] = true; }, "请先导入整机程序"},
      {"program before using", [](json::Value& d) { d["program"] = 1, d["using"] = true; },
       "整机程序需要 version:2、kind:keyboard、name 和 events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json::Value doc = defaults();
    c.edit(doc);
    // The copy shows that validate is a pure check: neither an accepted nor a refused document may
    // come back altered, for instance with a value normalized or a key added.
    json::Value before = doc;
    EXPECT_EQ(message_of([&] { validate(doc, c.mac); }), c.message);
    EXPECT_EQ(doc, before);
  }
}

// The text is compared whole: two-space indent, no newline at the end, non-ASCII names written as
// they are, quotes escaped. top2 precedes top1 because keys keep the order in which they were
// inserted.
TEST(Document, Serialization) {
  json::Value doc = defaults();
  doc["aliases"]["微信"] = "kimi";
  doc["bindings"]["office"]["top2"] = "copy";
  doc["bindings"]["office"]["top1"] = "key:Primary+\"";
  EXPECT_EQ(serialize(doc),
            "{\n"
            "  \"version\": 1,\n"
            "  \"enabled\": true,\n"
            "  \"bindings\": {\n"
            "    \"office\": {\n"
            "      \"top2\": \"copy\",\n"
            "      \"top1\": \"key:Primary+\\\"\"\n"
            "    }\n"
            "  },\n"
            "  \"aliases\": {\n"
            "    \"微信\": \"kimi\"\n"
            "  },\n"
            "  \"pending\": {},\n"
            "  \"send\": \"auto\",\n"
            "  \"program\": null,\n"
            "  \"using\": false,\n"
            "  \"bluetooth\": false,\n"
            "  \"macros\": {}\n"
            "}");
}

TEST(Document, ConfigPath) {
  EnvGuard config("RM40_CONFIG"), appdata("APPDATA"), xdg("XDG_CONFIG_HOME");
  // RM40_CONFIG outranks the system's own folders and is returned unchanged. It has to be unset
  // again before the fallbacks below can be seen.
  set_env("RM40_CONFIG", "/somewhere/else.json");
  EXPECT_EQ(config_path(), "/somewhere/else.json");
  set_env("RM40_CONFIG", nullptr);
  std::string home = os::home();
  // Only the branch of the system running the test is exercised, as config_path takes no system
  // argument.
  if (os::platform() == "win32") {
    set_env("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(config_path(), "C:\\Users\\u\\AppData\\Roaming\\Corvane\\layouts.json");
    set_env("APPDATA", nullptr);
    EXPECT_EQ(config_path(), os::join(os::join(home, "Corvane"), "layouts.json"));
  } else {
    set_env("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(config_path(), "/xdg/Corvane/layouts.json");
    // A relative XDG_CONFIG_HOME is ignored as if it were unset, so the document's place does not
    // depend on the working directory.
    set_env("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(config_path(), os::join(home, ".config/Corvane/layouts.json"));
    set_env("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(config_path(), os::join(home, ".config/Corvane/layouts.json"));
  }
}

TEST_F(Folder, MissingFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(load(path("layouts.json"), false), defaults());
  // A folder standing at the document's path is treated like a missing file: defaults, and no
  // error.
  fs::create_directory(dir_ / "folder.json");
  EXPECT_EQ(load(path("folder.json"), false), defaults());
  EXPECT_EQ(names(), std::vector<std::string>{"folder.json"});
}

// Only "not found" means there is no document: a look-up that fails otherwise is reported and
// the file stays, so the first change cannot replace the user's document with defaults.
TEST_F(Folder, LookUpFailureIsNotAMissingDocument) {
  const std::string prefix = "配置读取失败，已保留原文件。";
  write(path("file"), "x");
  // Three ways for a path not to exist: no such file, no such parent folder, and a parent that is
  // a plain file.
  for (const char* missing : {"layouts.json", "none/layouts.json", "file/layouts.json"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(load(path(missing), false), defaults());
  }
  std::string target = path("layouts.json");
  std::string kept = "{\"user\": true}";
  write(target, kept);
  // Clears the look-up step even when an ASSERT below returns early; the fixture's TearDown resets
  // only the replace step.
  struct Restore {
    ~Restore() { os::set_look_up_step({}); }
  } restore;
  // 5 is EIO on POSIX and ERROR_ACCESS_DENIED on Windows.
  os::set_look_up_step([](const std::string&) { return os::LookUp{5, os::Kind::missing}; });
  // The expected cause is taken from kind_of under the same failing step, so the test does not
  // depend on the system's wording. The ASSERT then proves that the step really fails; otherwise
  // the comparison with load would mean nothing.
  std::string cause = message_of<IoError>([&] { os::kind_of(target); });
  ASSERT_NE(cause, "ok");
  EXPECT_EQ(message_of([&] { load(target, false); }), prefix + cause);
  EXPECT_EQ(slurp(target), kept);
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "layouts.json"}));
}

// The temporary file's name does not grow with the document's, so a name near the system's limit
// of 255 can be stored as well as read.
TEST_F(Folder, LongDocumentNameCanBeStored) {
  // 245 + 5 makes a name of 250, which leaves 5 below the limit: a temporary name made by adding a
  // longer suffix to it would not fit.
  std::string target = path(std::string(245, 'n') + ".json");
  json::Value doc = defaults();
  doc["enabled"] = false;
  persist(target, doc);
  EXPECT_EQ(load(target, false), doc);
  // The first persist created the file and this one replaces an existing file, so both ways of
  // storing are tried with the long name.
  doc["send"] = "enter";
  persist(target, doc);
  EXPECT_EQ(load(target, false), doc);
  EXPECT_EQ(names(), std::vector<std::string>{std::string(245, 'n') + ".json"});
}

TEST_F(Folder, PersistThenLoad) {
  EnvGuard config("RM40_CONFIG");
  // Neither a nor a/b exists yet: persist has to create the folders on the way to the document.
  std::string target = path("a/b/layouts.json");
  set_env("RM40_CONFIG", target.c_str());
  ASSERT_EQ(config_path(), target);
  json::Value doc = defaults();
  doc["macros"]["kimi.top1"] = J(kMacro);
  doc["bindings"]["kimi"]["top1"] = "program:kimi.top1";
  doc["aliases"]["微信"] = "kimi";
  persist(config_path(), doc);
  EXPECT_EQ(slurp(target), serialize(doc));
  EXPECT_EQ(load(config_path(), false), doc);
  EXPECT_EQ(names(), std::vector<std::string>{"a"}) << "nothing but the document is written";
  std::vector<std::string> inner;
  for (const auto& e : fs::directory_iterator(dir_ / "a" / "b"))
    inner.push_back(e.path().filename().string());
  // The listing above covers only the top folder. A temporary would be left beside the document,
  // so its own folder is checked too.
  EXPECT_EQ(inner, std::vector<std::string>{"layouts.json"});

  doc["enabled"] = false;
  // With the third argument false, the store must still replace the existing file with a document
  // that loads back equal.
  persist(target, doc, false);
  EXPECT_EQ(load(target, true), doc);
}

// The stored text has eight keys. load supplies bluetooth and macros with their default values,
// which makes ten, and the next persist writes them to the file. Any other missing key is an
// error, as the "no send" case below shows.
TEST_F(Folder, EarlierEditionLoadsAndGainsTheNewKeys) {
  std::string target = path("layouts.json");
  write(target, R"({"version":1,"enabled":false,"bindings":{},"aliases":{},"pending":{},)"
                R"("send":"enter","program":null,"using":false})");
  json::Value doc = load(target, false);
  EXPECT_EQ(doc["bluetooth"], false);
  EXPECT_EQ(doc["macros"], json::Value::object());
  EXPECT_EQ(doc.size(), 10u);
  persist(target, doc);
  json::Value again = J(slurp(target));
  EXPECT_TRUE(again.contains("bluetooth") && again.contains("macros"));
}

TEST_F(Folder, UnreadableDocumentsAreReportedAndKept) {
  const std::string prefix = "配置读取失败，已保留原文件。";
  // The base for the damaged variants: one puts a byte-order mark in front, another cuts the
  // closing brace and appends an extra key, giving valid JSON of the wrong shape. The 100000 open
  // brackets must end in a reported error rather than exhaust the stack.
  std::string valid = serialize(defaults());
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;  // empty: only the prefix is checked
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + valid, ""},
      {"bad JSON", "{\"version\": 1,", ""},
      {"empty", "", ""},
      {"not UTF-8", "{\"version\": 1, \"send\": \"\xff\"}", ""},
      {"deep", std::string(100000, '['), ""},
      {"eleventh key", valid.substr(0, valid.size() - 1) + ",\"x\":1}",
       prefix + "不是 Corvane 的配置文件"},
      {"array", "[]", prefix + "不是 Corvane 的配置文件"},
      {"no send",
       R"({"version":1,"enabled":true,"bindings":{},"aliases":{},"pending":{},)"
       R"("program":null,"using":false})",
       prefix + "不是 Corvane 的配置文件"},
      {"enabled 1",
       R"({"version":1,"enabled":1,"bindings":{},"aliases":{},"pending":{},)"
       R"("send":"auto","program":null,"using":false})",
       prefix + "布局设置无效"},
  };
  std::string target = path("layouts.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write(target, c.bytes);
    std::string message = message_of([&] { load(target, false); });
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    // A bare prefix would satisfy the check above, so the message must also be longer than it.
    EXPECT_GT(message.size(), prefix.size()) << "the cause follows";
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    // The cause may concern a file that is not UTF-8. Were its raw bytes copied into the message,
    // the message could not be sent on as JSON; dumping and parsing it again would reveal that.
    EXPECT_NO_THROW(J(json::dump(json::Value(message)))) << "the message is valid UTF-8";
    EXPECT_EQ(slurp(target), c.bytes) << "the file is left as it was";
    // read, given the same bytes directly, must report exactly what load reported for the file.
    EXPECT_EQ(message_of([&] { read(c.bytes, false); }), message);
  }
}

TEST_F(Folder, FailedStoreKeepsTheOldFileAndNoTemporary) {
  std::string target = path("layouts.json");
  // Stored before any failing step is installed, so that there is an old file to lose.
  persist(target, defaults());
  std::string before = slurp(target);
  json::Value doc = defaults();
  doc["enabled"] = false;
  // Codes that the store retries on neither system; each failure carries the system's text.
  for (unsigned long code : {2ul, 17ul, 28ul}) {
    SCOPED_TRACE(code);
    int attempts = 0;
    std::string from;
    // Stands in for the system's replace call: a nonzero return is the error code of a failed
    // replacement, after which persist must clean up and throw.
    os::set_replace_step([&](const std::string& f, const std::string&) -> unsigned long {
      ++attempts;
      from = f;
      EXPECT_TRUE(fs::exists(f)) << "the replaced file is complete before the step";
      return code;
    });
    EXPECT_EQ(message_of<IoError>([&] { persist(target, doc); }), test_support::system_text(code));
    // One call means the code was taken as final; a retry would have counted a second.
    EXPECT_EQ(attempts, 1);
    // The temporary lies in the document's own folder, hence normally on the same file system,
    // where a rename can replace the target in one step.
    EXPECT_EQ(fs::path(from).parent_path(), fs::path(target).parent_path());
    EXPECT_EQ(slurp(target), before);
    // The document alone remains: persist has removed its temporary after the failure.
    EXPECT_EQ(names(), std::vector<std::string>{"layouts.json"});
  }
}

TEST_F(Folder, StoreErrorsCarryTheSystemText) {
  // A folder cannot be created where a file stands.
  write(path("file"), "x");
  // Here the failure comes before any replacement, while the parent folder is being made. The
  // expected text is built from the code this system gives for a file in the way, and the listing
  // shows that the blocking file stays and nothing is added.
  EXPECT_EQ(message_of<IoError>([&] { persist(path("file/layouts.json"), defaults()); }),
            test_support::system_text(test_support::file_in_the_way()));
  EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace corvane::document
