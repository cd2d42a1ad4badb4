/*
 * Holds fixed Chinese sentences as inline constexpr arrays, so one definition serves each source
 * file that includes them, and builds the variable ones in small functions that return a new
 * std::string. Arguments go in as given, with no check, trimming or quoting. The link, hidapi and
 * Bluetooth texts end in a full stop while most later ones do not, so code that joins texts has to
 * look at how each one ends. Numeric limits are typed into the sentences and follow no constant,
 * so a changed limit needs its sentence changed by hand.
 */
#pragma once
// The service's own sentences and words, shown to the user exactly as they stand. Each is a
// character array, the type of the literal it replaces, so it serves as an error's text, a
// status, a string view or the first half of a concatenation alike. A text with a name spliced
// in is a function that puts the parts together.

#include <string>
#include <string_view>

namespace corvane::texts {

// The keypad link: the USB and 2.4 GHz interface, the firmware's answers, saving keys.
inline constexpr char kPlatformUnsupported[] = "RM40 助手仅支持 Windows 和 macOS。";
inline constexpr char kNotConnected[] = "RM40 未连接。";
inline constexpr char kMismatch[] = "RM40 应答超时或不匹配，请关闭其他改键工具。";
inline constexpr char kPartlySent[] = "RM40 请求未完整发送。";
inline constexpr char kLinkBroken[] = "RM40 通信中断，请重新连接。";
inline constexpr char kNotOurFirmware[] = "未识别到 Corvane 双系统固件。";
inline constexpr char kBadEcho[] = "设备回执不匹配，请重新连接。";
inline constexpr char kNeedsReceiver[] = "无线连接需要配套的 Corvane 主控。";
inline constexpr char kLinkChanged[] = "连接模式已改变，正在重新识别。";
inline constexpr char kWrongPosition[] = "连接与当前键盘档位不符。";
inline constexpr char kWaitingWireless[] = "正在等待无线键盘连接。";
inline constexpr char kWirelessChanged[] = "无线连接已改变。";
inline constexpr char kCheckUsb[] = "请检查 USB 数据连接。";
inline constexpr char kHostUnknown[] = "键盘还未识别当前电脑系统，请稍后重试。";
inline constexpr char kInterfaceBusy[] = "键盘接口正忙，请先关闭其他改键工具。";
inline constexpr char kNoKeypad[] =
    "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。";
// This one is for more than one keypad, the next for more than one interface, where the user
// should keep just the cable or receiver in use.
inline constexpr char kOneKeypad[] = "请只连接一把 Corvane。";
inline constexpr char kManyInterfaces[] = "检测到多个接口，请只保留当前键盘使用的数据线或接收器。";
inline constexpr char kFollowVersion[] = "RM40 跟随协议版本或事件数量不符。";
inline constexpr char kBadEvent[] = "RM40 返回了无效按键事件。";
inline constexpr char kUnaskedEvent[] = "RM40 返回了未请求的按键事件。";
inline constexpr char kViaMismatch[] = "键盘的 VIA 版本或层数不匹配。";
inline constexpr char kWirelessVersion[] = "无线协议版本不匹配，请检查主控版本。";
inline constexpr char kNeedsMapping[] = "需要按键名称和键码。";
inline constexpr char kReadBackDiffers[] = "写入值与读回值不符。";
inline constexpr char kBadFollowMask[] = "跟随掩码包含无效键位。";
inline constexpr char kOfficeOnly[] = "当前固件仅支持日常办公改键，应用跟随需要更新键盘固件。";
// The key is copied into a std::string first because a character literal and a string_view cannot
// be added; the other functions that take a string_view do the same.
inline std::string unknown_position(std::string_view key) {
  return "未知键位 " + std::string(key) + "。";
}
// The sentence says that nothing was written to the keyboard, so it is true only when the code is
// refused before any write.
inline std::string unsupported_code(std::string_view key) {
  return std::string(key) + " 的键码不受支持，未写入键盘。";
}
// The cause follows the full stop directly, without a separator, so it should be a sentence of its
// own. With kLinkBroken the user reads that the save is unconfirmed, then that the link broke;
// with an empty cause the first part still stands alone.
inline std::string unconfirmed_save(std::string_view key, std::string_view cause) {
  return std::string(key) + " 保存未确认，请重新读取键位。" + std::string(cause);
}

// The keyboard interface through hidapi.
inline constexpr char kCannotOpenInterface[] = "无法打开键盘接口。";
inline constexpr char kInterfaceWriteFailed[] = "键盘接口写入失败。";
inline constexpr char kInterfaceReadFailed[] = "键盘接口读取失败。";
inline constexpr char kInterfaceClosed[] = "键盘接口未打开。";
inline constexpr char kNoHidapi[] = "无法加载键盘通信组件 hidapi。";
// Unlike kNoHidapi, this says that the library is there but offers no non-exclusive access on a
// Mac.
inline constexpr char kNoSharedAccess[] = "当前 hidapi 不支持 Mac 非独占访问。";

// The Bluetooth LE transport.
inline constexpr char kBleDisconnected[] = "Corvane 蓝牙连接已断开，请重新连接。";
inline constexpr char kBleAmbiguous[] = "请在系统蓝牙设置中只连接一把已配对的 RM40 QMK AI。";
inline constexpr char kBleNoChannel[] = "此设备缺少 Corvane 蓝牙数据通道。";
inline constexpr char kBleSameHandle[] = "蓝牙数据通道无法区分，请重新连接。";
inline constexpr char kBleUnmatched[] = "未收到匹配的 Corvane 蓝牙确认，请检查键盘模式和固件版本。";
inline constexpr char kBleWrongChannel[] = "蓝牙档位不匹配。";
inline constexpr char kBleUnsupported[] = "不支持此蓝牙请求。";
inline constexpr char kBleShortMtu[] = "当前蓝牙连接无法完整发送 35 字节请求。";
inline constexpr char kBleUnconfirmed[] = "蓝牙连接未确认，请检查系统权限、配对和键盘模式。";
// The 33 bytes are the leading 00 and 32 more. kBleBadRead asks for 32, so the two lengths differ
// by that one byte and are not interchangeable.
inline constexpr char kBleBadReport[] = "需要 00 开头的 33 字节报告。";
inline constexpr char kBleBusy[] = "蓝牙连接已关闭或仍在等上次应答。";
inline constexpr char kBleBadRead[] = "需要读取完整的 32 字节报告。";
inline constexpr char kBleRequestFailed[] = "蓝牙请求未确认，已停止本次操作。";
inline constexpr char kBleBadTimeout[] = "无效的蓝牙等待时间。";
inline constexpr char kBleOpenTimeout[] = "Corvane 蓝牙连接超时。";
inline constexpr char kBleOtherSystem[] = "Corvane 蓝牙支持 Windows 和 macOS。";
inline constexpr char kBleNoCombase[] = "无法加载蓝牙通信组件 combase.dll。";

// Shortcuts and what may be placed on a key.
inline constexpr char kBadShortcut[] = "快捷键格式无效";
inline constexpr char kEmptyShortcut[] = "请输入快捷键，例如 CmdOrCtrl+N";
inline constexpr char kRepeatedModifier[] = "快捷键包含重复修饰键";
inline constexpr char kVolumeModifiers[] = "Windows 音量键不支持组合修饰键";
inline constexpr char kPickKey[] = "请先选键";
inline constexpr char kNotHere[] = "该操作不能分配给这个位置";
inline std::string unknown_modifier(std::string_view word) {
  return "未知修饰键 " + std::string(word);
}
// Neither this nor unknown_modifier adds a closing mark, so an empty word leaves the text ending
// in a space.
inline std::string unknown_key(std::string_view key) { return "未知按键 " + std::string(key); }

// Key programs: their documents, steps and library.
inline constexpr char kProgramName[] = "程序名称需要 1 至 40 个可显示的字符";
// This count is for one section of steps as written; kExpandedLimit is for a whole key press after
// expansion.
inline constexpr char kStepCount[] = "每段可写 1 至 32 步，最多嵌套三层";
inline constexpr char kStepObject[] = "每一步须为 JSON 对象";
inline constexpr char kBadStepShortcut[] = "快捷键无效";
// Both ends are allowed, so 0 and 8000 fit and 8001 does not. The range is for a single wait;
// kWaitTotal speaks of their sum.
inline constexpr char kWaitRange[] = "等待时间应为 0 至 8000 毫秒";
inline constexpr char kRepeatRange[] = "重复次数应为 1 至 8";
// Lists the kinds of step, so a new kind leaves this sentence incomplete until it is added here.
inline constexpr char kStepKinds[] = "支持快捷键、等待、重复、Mac 和 Windows 分支";
// Repeats multiply: 5 steps repeated 8 times make 40, over the 32 allowed here, though 5 steps and
// 8 repeats each fit their own range.
inline constexpr char kExpandedLimit[] = "展开后每次按键最多执行 32 步";
inline constexpr char kWholeProgram[] = "请粘贴完整的 JSON 程序";
inline constexpr char kNeedsShortcut[] = "每个系统的程序至少需要一个快捷键";
// Two waits of 5000 ms each fit kWaitRange, yet add up to 10 seconds and exceed this total.
inline constexpr char kWaitTotal[] = "每次按键的总等待时间最多 8 秒";
inline constexpr char kKeyboardProgramFields[] =
    "整机程序需要 version:2、kind:keyboard、name 和 events";
inline constexpr char kKeyboardProgramEvents[] = "events 应包含至少一个有效的 Corvane 物理操作";
inline constexpr char kKeyProgramFields[] = "程序需要 version、app、control、name 和 steps";
// Asks for version 1 while kKeyboardProgramFields asks for version:2, so neither sentence can
// stand in for the other.
inline constexpr char kProgramVersion[] = "程序版本应为 1";
inline constexpr char kNoTargetLayout[] = "找不到目标应用布局";
inline constexpr char kNoTargetKey[] = "找不到目标键位";
inline constexpr char kBadLibrary[] = "程序库格式无效";
inline constexpr char kProgramElsewhere[] = "程序与目标键位不符";
inline constexpr char kProgramSize[] = "程序文本太长或为空";
inline constexpr char kBadProgramJson[] = "JSON 格式无效，请使用 AI 生成的完整程序文件";
inline constexpr char kRepeatedField[] = "程序中有重复的字段名";
inline constexpr char kNeedsKeyProgram[] = "请使用选中按键的单键程序";
// No range is checked here: 1500 is printed as 1500 milliseconds, and a negative value would
// appear with its minus sign.
inline std::string wait_step(int ms) { return "等待 " + std::to_string(ms) + " 毫秒"; }

// The layout document.
inline constexpr char kLoadFailed[] = "配置读取失败，已保留原文件。";  // + cause
inline constexpr char kNeedsProgramName[] = "请填写独立客户端的程序名";
inline constexpr char kStalePending[] = "待同步的键位已失效";
inline constexpr char kNotOurDocument[] = "不是 Corvane 的配置文件";
inline constexpr char kBadLayoutSettings[] = "布局设置无效";
inline constexpr char kBadLayouts[] = "布局格式错误";
inline constexpr char kNoSuchApp[] = "应用不存在";
inline constexpr char kImportProgramFirst[] = "请先导入整机程序";

// The vocabulary: an unknown profile, and the hints shown under keys.
inline constexpr char kUnknownProfile[] = "找不到此应用";
inline constexpr char kHintFollowClient[] = "跟随客户端";
inline constexpr char kHintDial[] = "音量 / 缩放";
inline constexpr char kHintClient[] = "客户端";

// The engine: the settings page's requests, its notes and the status line.
inline constexpr char kZoomMode[] = "缩放档";
inline constexpr char kVolumeMode[] = "音量档";
inline constexpr char kTooFast[] = "操作过快，请稍后重试";
inline constexpr char kBadRequest[] = "参数错误";
inline constexpr char kAutoSaved[] = "已自动保存";
// The words app and control are member names of the JSON program, as in kKeyProgramFields, so they
// must stay spelled as they are there.
inline constexpr char kProgramMismatch[] = "程序与当前应用或键位不符，请检查 app 和 control";
inline constexpr char kKeyProgramSaved[] = "已保存单键程序，助手运行时生效";
inline constexpr char kNoSuchKey[] = "按键不存在";
// Tells the user that the change works only while the assistant runs; kSavedToKeypad sets no such
// condition.
inline constexpr char kSavedOnComputer[] = "已保存到此电脑，助手运行时生效";
inline constexpr char kSavingToKeypad[] = "正在自动保存到键盘";
inline constexpr char kSyncLater[] = "已保存在电脑，连接后自动同步";
inline constexpr char kConnecting[] = "正在连接…";
inline constexpr char kProgramChecked[] = "程序已检查，请确认后启用";
inline constexpr char kConfirmReset[] = "请确认恢复默认键位";
inline constexpr char kResetDone[] = "已恢复本系统默认键位";
inline constexpr char kImported[] = "已导入键位";
inline constexpr char kUnknownOperation[] = "暂不支持此操作";
inline constexpr char kSimUnplugged[] = "模拟设备已断开";
inline constexpr char kHintKeyProgram[] = "单键程序";
inline constexpr char kBluetooth[] = "蓝牙";
inline constexpr char kRecognitionTimeout[] = "识别已超时，请重新选择应用";
inline constexpr char kLayoutRead[] = "已读取键盘布局";
inline constexpr char kSavedToKeypad[] = "已保存到键盘";
inline constexpr char kKeyboardProgram[] = "整机程序";
inline constexpr char kNoUsableAction[] = "当前应用没有可用的操作，请检查焦点或快捷键";
inline std::string recognised(std::string_view name) { return "已识别 " + std::string(name); }
inline std::string performed(std::string_view label) { return "已执行 " + std::string(label); }

// The desktop: input, window tiling and what a system does not support.
inline constexpr char kFnRefused[] = "Fn / 地球键需要 Corvane 主控直接发送按下与松开";
inline constexpr char kDesktopUnsupported[] = "此系统暂未支持";
inline constexpr char kNoNewline[] = "当前平台需要与客户端一致的换行设置";
// Windows refuses synthesized input into a process with higher rights.
inline constexpr char kInputRefused[] = "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
inline constexpr char kNeedsWindow[] = "多步程序需要可识别的前台窗口";
inline constexpr char kForegroundMoved[] = "前台窗口已切换";
inline constexpr char kNotPlaced[] = "系统没有接受窗口位置";
inline constexpr char kNoWindow[] = "没有可调整的前台窗口";
inline constexpr char kShellWindow[] = "桌面和任务栏不调整";
inline constexpr char kOwnWindow[] = "Corvane 自己的窗口不调整";
inline constexpr char kMinimised[] = "窗口已最小化";
inline constexpr char kNoScreen[] = "没有读到屏幕信息";
inline constexpr char kNoRect[] = "没有读到窗口位置";
inline constexpr char kNotStandard[] = "这个窗口不能调整";
inline constexpr char kFullScreen[] = "全屏窗口不调整";
inline constexpr char kNotMovable[] = "这个窗口不能移动";

// The UI-automation worker: client controls and thinking levels.
inline constexpr char kNoControl[] = "当前窗口未提供可确认的操作控件";
inline constexpr char kNoPicker[] = "当前界面没有找到思考程度选择";
inline constexpr char kNoReading[] = "没有读到思考强度";
inline constexpr char kNoAuto[] = "客户端没有自动这一档";
inline constexpr char kNoLevel[] = "客户端没有这一档";

// The local HTTP service's guard.
inline constexpr char kRenew[] = "请重新打开 Corvane";
inline constexpr char kTooLarge[] = "请求大小超出限制";
// Here the size itself is invalid, whereas kTooLarge is for one that exceeds the limit.
inline constexpr char kBadLength[] = "请求大小无效";
inline constexpr char kUnsaved[] = "无法保存";

}  // namespace corvane::texts
