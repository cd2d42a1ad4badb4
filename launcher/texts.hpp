#pragma once
// The launcher's own sentences, shown to the user exactly as they stand.

#include <string_view>

namespace corvane::launcher::text {

inline constexpr std::string_view kTitle = "Corvane";

// Start-up and single instance.
inline constexpr std::string_view kNoSession = "无法创建本地会话";
inline constexpr std::string_view kChecking = "正在检查";
inline constexpr std::string_view kStillStarting = "请稍等，Corvane 仍在启动中。";
inline constexpr std::string_view kNoLocalAppData = "%LocalAppData% is not defined";

// The release.
inline constexpr std::string_view kManifestIncomplete = "助手文件清单不完整";
inline constexpr std::string_view kPayloadDamaged = "内置更新包校验失败，请重新下载";
inline constexpr std::string_view kBadEntryName = "内置更新包文件名无效";
inline constexpr std::string_view kFileType = "助手文件类型异常：";                // + member name
inline constexpr std::string_view kFileDigest = "助手文件校验失败：";              // + member name
inline constexpr std::string_view kInUse = "请先从任务栏退出 Corvane 后再打开：";  // + reason

// The service.
inline constexpr std::string_view kStartFailed = "Corvane 服务启动失败。请重新下载程序。";
inline constexpr std::string_view kStartTimeout = "Corvane 服务启动超时。";
inline constexpr std::string_view kEndedEarly = "Corvane 本地服务意外退出。";
inline constexpr std::string_view kBadURL = "本地服务地址无效。";
inline constexpr std::string_view kExitStatus = "exit status ";  // + decimal code
inline constexpr std::string_view kServiceEnded = "后台服务已退出。请重新打开 Corvane。";

// The window and icon.
inline constexpr std::string_view kTip = "Corvane v1.0 · 点击打开设置";
inline constexpr std::string_view kNoWindowClass = "无法创建设置窗口。";
inline constexpr std::string_view kNoWindow = "无法打开设置窗口。";
inline constexpr std::string_view kNoIcon = "无法创建通知区域图标。";

// The notification icon's menu, the settings page, start at login.
inline constexpr std::string_view kMenuSettings = "打开设置";
inline constexpr std::string_view kMenuAutoStart = "登录时启动";
inline constexpr std::string_view kMenuExit = "退出 Corvane";
inline constexpr std::string_view kNoDefaultBrowser =
    "无法在默认浏览器中打开本地设置页。请在 Windows 设置中选择默认浏览器。";
inline constexpr std::string_view kAutoStartFailed = "无法修改登录启动设置，请检查用户权限。";

// Removing Corvane from this computer.
inline constexpr std::string_view kUninstallQuestion =
    "要从此电脑移除 Corvane 吗？键位设置会保留。";
inline constexpr std::string_view kPurgeQuestion = "要从此电脑移除 Corvane 和键位设置吗？";
inline constexpr std::string_view kUninstalled = "Corvane 已从此电脑移除。";
inline constexpr std::string_view kStillRunning =
    "Corvane 仍在运行，无法移除。请先从任务栏退出 Corvane 后再试。";
inline constexpr std::string_view kCannotRemove = "无法移除 ";  // + path, "：", reason
inline constexpr std::string_view kEntryKept = "无法从 Windows 的应用列表中移除 Corvane。";

}  // namespace corvane::launcher::text
