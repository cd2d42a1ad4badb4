// The launcher's portable rules: launch mode, payload entries, manifest and the service's URL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "launcher/rules.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

TEST(LaunchMode, OnlyAnExactFirstArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  const Case cases[] = {
      {{}, Mode::normal},
      {{"--background"}, Mode::background},
      {{"--self-test"}, Mode::self_test},
      {{"--Background"}, Mode::normal},
      {{"--SELF-TEST"}, Mode::normal},
      {{"--background="}, Mode::normal},
      {{"-x", "--background"}, Mode::normal},
      {{"--self-test", "--background"}, Mode::self_test},
      {{"--uninstall"}, Mode::uninstall},
      {{"--uninstall", "--yes", "--purge"}, Mode::uninstall},
      {{"--Uninstall"}, Mode::normal},
      {{"--yes", "--uninstall"}, Mode::normal},
      {{""}, Mode::normal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launchMode(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
  EXPECT_EQ(mutexName(Mode::normal), L"Local\\CorvaneDesktopAssistant1");
  EXPECT_EQ(mutexName(Mode::background), L"Local\\CorvaneDesktopAssistant1");
  EXPECT_EQ(mutexName(Mode::self_test), L"Local\\CorvaneDesktopAssistant1Test");
  EXPECT_EQ(mutexName(Mode::uninstall), L"Local\\CorvaneDesktopAssistant1");
}

TEST(EntryNames, RelativePlainPathsOnly) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"runtime/corvane-service.exe", true},
      {"app/ui/clients/kimi.svg", true},
      {"sources.json", true},
      {"a/b/c/d.txt", true},
      {".hidden", true},
      {"a..b/c", true},
      {"CONSOLE.txt", true},  // only the exact device stems count
      {"COM10", true},
      {"app/config", true},
      {"", false},
      {"/etc/passwd", false},  // absolute
      {"app/", false},         // trailing separator: a folder
      {"app//ui", false},      // empty element
      {"./app", false},
      {"app/./ui", false},
      {"..", false},
      {"../evil.exe", false},  // zip-slip
      {"app/../../evil.exe", false},
      {"app/..", false},
      {"app\\ui\\index.html", false},
      {"..\\evil.exe", false},
      {"C:/Windows/evil.exe", false},
      {"C:evil.exe", false},
      {"file.txt:stream", false},
      {"NUL", false},
      {"nul", false},
      {"app/NUL.txt", false},
      {"app/nul.tar.gz", false},
      {"CON", false},
      {"Con.json", false},
      {"PRN", false},
      {"AUX.h", false},
      {"COM0", false},
      {"COM1", false},
      {"lpt0.txt", false},
      {"app/Com0.json", false},
      {"com9.log", false},
      {"LPT1", false},
      {"lpt9.txt", false},
      {"COM\xC2\xB9", false},
      {"LPT\xC2\xB3.txt", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"NUL .txt", false},  // the blank before the dot is dropped by Windows
      {"app/AUX/x.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validEntryName(c.name), c.valid) << c.name;
}

TEST(EntryNames, WindowsFormStaysInside) {
  struct Case {
    const char* path;
    bool local;
  };
  const Case cases[] = {
      {"runtime\\corvane-service.exe", true},
      {"app\\ui\\index.html", true},
      {"a", true},
      {"..\\x", false},
      {"\\x", false},
      {"x\\", false},
      {"x\\\\y", false},
      {"C:\\x", false},
      {"a/b", false},
      {"x\\nul.txt", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(localWindowsPath(c.path), c.local) << c.path;
}

TEST(EntryTypes, EachOriginsAttributesDecideFolders) {
  struct Case {
    std::uint8_t made_on;
    std::uint32_t attributes;
    const char* name;
    bool regular;
  };
  const Case cases[] = {
      // Unix and macOS: the mode in the upper half; no file-type bits is a regular file.
      {kMadeOnUnix, 0600u << 16, "a.txt", true},
      {kMadeOnUnix, 0100644u << 16, "a.txt", true},
      {kMadeOnUnix, 040755u << 16, "a", false},   // folder
      {kMadeOnUnix, 0120777u << 16, "a", false},  // link
      {kMadeOnUnix, 020666u << 16, "a", false},   // character device
      {kMadeOnUnix, 060666u << 16, "a", false},   // block device
      {kMadeOnUnix, 010644u << 16, "a", false},   // pipe
      {kMadeOnUnix, 0140755u << 16, "a", false},  // socket
      {kMadeOnMacOs, 040755u << 16, "a", false},
      {kMadeOnMacOs, 0100600u << 16, "a", true},
      // The Unix mode ignores the MS-DOS bits below it.
      {kMadeOnUnix, (0100644u << 16) | 0x10, "a", true},
      // FAT, NTFS, VFAT: the MS-DOS folder attribute.
      {kMadeOnFat, 0x10, "a", false},
      {kMadeOnNtfs, 0x10, "a", false},
      {kMadeOnVfat, 0x10, "a", false},
      {kMadeOnFat, 0x20, "a", true},
      {kMadeOnNtfs, 0x01 | 0x20, "a", true},
      {kMadeOnNtfs, 040755u << 16, "a", true},  // no Unix mode on these origins
      // Any other origin counts as regular files, except by name.
      {7, 040755u << 16, "a", true},
      {10, 0x10, "a", true},
      // A name ending in '/' is a folder whatever its origin.
      {kMadeOnUnix, 0600u << 16, "a/", false},
      {kMadeOnFat, 0x20, "a/", false},
      {7, 0, "a/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(regularEntry(c.made_on, c.attributes, c.name), c.regular)
        << int(c.made_on) << " " << std::oct << c.attributes << " " << c.name;
}

TEST(Manifest, NeedsTheServiceMember) {
  const std::string digest(64, 'a');
  Manifest m = readManifest(R"( { "app/ui/index.html" : "11",
    "runtime/corvane-service.exe":")" +
                            digest + R"(" } )");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"app/ui/index.html", "11"}));
  EXPECT_EQ(m[1].second, digest);

  const char* incomplete[] = {
      "{}",
      R"({"app/ui/index.html": "11"})",
      R"({"runtime/corvane-service.exe": ""})",
      R"({"runtime/corvane-service.exe": 5})",
      R"({"Runtime/corvane-service.exe": "11"})",
      R"(["runtime/corvane-service.exe"])",
  };
  for (const char* text : incomplete) {
    try {
      readManifest(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(text::kManifestIncomplete)) << text;
    }
  }
  // A syntax error carries the parser's own message.
  try {
    readManifest(R"({"runtime/corvane-service.exe": "11")");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.what(), std::string(text::kManifestIncomplete));
    EXPECT_STRNE(e.what(), "");
  }
}

TEST(Release, NamedAfterTheDigestsStart) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(releaseName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "0123456789abcdef");
}

TEST(ServiceURL, OnlyTheLoopbackAddressWithACanonicalPort) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/#token", true},
      {"http://127.0.0.1:51234/#AbC-_09", true},
      {"HTTP://127.0.0.1:1/", true},  // the scheme's case is free
      {"Http://127.0.0.1:65535", true},
      {"http://127.0.0.1:80/path?q=1#frag%20ok", true},
      {"http://127.0.0.1:80?x", true},
      {"http://127.0.0.1:80#x", true},
      {"http://127.0.0.1:08080/#t", false},  // leading zero
      {"http://127.0.0.1:0/#t", false},
      {"http://127.0.0.1:65536/#t", false},
      {"http://127.0.0.1:99999999999999999999/", false},
      {"http://127.0.0.1:+80/", false},
      {"http://127.0.0.1:-1/", false},
      {"http://127.0.0.1/#t", false},   // no port
      {"http://127.0.0.1:/#t", false},  // empty port
      {"http://localhost:8080/#t", false},
      {"http://127.0.0.2:8080/", false},
      {"http://127.0.0.01:8080/", false},
      {"http://[::1]:8080/", false},
      {"https://127.0.0.1:8080/#t", false},
      {"ftp://127.0.0.1:8080/", false},
      {"http://user@127.0.0.1:8080/#t", false},
      {"http://user:pw@127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080@evil.example/", false},
      {"http://127.0.0.1:80x/", false},
      {"http:/127.0.0.1:8080/", false},
      {"http:127.0.0.1:8080/", false},
      {"//127.0.0.1:8080/", false},
      {"127.0.0.1:8080", false},
      {"", false},
      {"http://127.0.0.1:8080/# t", false},  // blank anywhere
      {" http://127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080/ ", false},
      {"http://127.0.0.1:8080/\t", false},
      {"http://127.0.0.1:8080/\r", false},
      {"http://127.0.0.1:8080/\nx", false},
      {"http://127.0.0.1:8080/\\x", false},
      {"http://127.0.0.1:8080/\"x", false},
      {"http://127.0.0.1:8080/%zz", false},
      {"http://127.0.0.1:8080/%4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validURL(c.url), c.valid) << c.url;
}

// Every sentence the launcher shows, byte for byte as users and the black-box suites read it.
TEST(Texts, EveryLauncherSentenceAsWritten) {
  struct Case {
    std::string_view actual, written;
  };
  const Case cases[] = {
      {text::kTitle, "Corvane"},
      // Start-up and single instance.
      {text::kNoSession, "无法创建本地会话"},
      {text::kChecking, "正在检查"},
      {text::kStillStarting, "请稍等，Corvane 仍在启动中。"},
      {text::kNoLocalAppData, "%LocalAppData% is not defined"},
      // The release.
      {text::kManifestIncomplete, "助手文件清单不完整"},
      {text::kPayloadDamaged, "内置更新包校验失败，请重新下载"},
      {text::kBadEntryName, "内置更新包文件名无效"},
      {text::kFileType, "助手文件类型异常："},
      {text::kFileDigest, "助手文件校验失败："},
      {text::kInUse, "请先从任务栏退出 Corvane 后再打开："},
      // The service.
      {text::kStartFailed, "Corvane 服务启动失败。请重新下载程序。"},
      {text::kStartTimeout, "Corvane 服务启动超时。"},
      {text::kEndedEarly, "Corvane 本地服务意外退出。"},
      {text::kBadURL, "本地服务地址无效。"},
      {text::kExitStatus, "exit status "},
      {text::kServiceEnded, "后台服务已退出。请重新打开 Corvane。"},
      // The window, the icon and its menu, the page, start at login.
      {text::kTip, "Corvane v1.0 · 点击打开设置"},
      {text::kNoWindowClass, "无法创建设置窗口。"},
      {text::kNoWindow, "无法打开设置窗口。"},
      {text::kNoIcon, "无法创建通知区域图标。"},
      {text::kMenuSettings, "打开设置"},
      {text::kMenuAutoStart, "登录时启动"},
      {text::kMenuExit, "退出 Corvane"},
      {text::kNoDefaultBrowser,
       "无法在默认浏览器中打开本地设置页。请在 Windows 设置中选择默认浏览器。"},
      {text::kAutoStartFailed, "无法修改登录启动设置，请检查用户权限。"},
      // Removing Corvane.
      {text::kUninstallQuestion, "要从此电脑移除 Corvane 吗？键位设置会保留。"},
      {text::kPurgeQuestion, "要从此电脑移除 Corvane 和键位设置吗？"},
      {text::kUninstalled, "Corvane 已从此电脑移除。"},
      {text::kStillRunning, "Corvane 仍在运行，无法移除。请先从任务栏退出 Corvane 后再试。"},
      {text::kCannotRemove, "无法移除 "},
      {text::kEntryKept, "无法从 Windows 的应用列表中移除 Corvane。"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.written);
}

}  // namespace
}  // namespace corvane::launcher
