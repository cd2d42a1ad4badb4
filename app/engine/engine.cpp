#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions.hpp"
#include "app/clients.hpp"
#include "app/engine/sim.hpp"
#include "app/runtime/common.hpp"
#include "app/runtime/common_json.hpp"
#include "app/runtime/programs.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;
using clock::Duration;
using clock::TimePoint;

constexpr std::size_t kQueueCapacity = 48;
constexpr Duration kObserveEvery = 85ms;
constexpr Duration kTakeWait = 120ms;
constexpr Duration kItemAge = 1s;
constexpr Duration kFocusWindow = 1600ms;
constexpr Duration kCaptureFor = 20s;
constexpr Duration kStatusEvery = 650ms;
constexpr Duration kPollWired = 7ms;
constexpr Duration kPollWireless = 15ms;
constexpr Duration kIdle = 40ms;
constexpr Duration kBackOff = 1200ms;
constexpr Duration kBackOffBluetooth = 4s;
constexpr std::chrono::milliseconds kJoin{1400};

constexpr std::uint32_t kDialGroup = (1u << 21) | (1u << 22) | (1u << 6);

// Python's truth value of a JSON member, for the flags the page sends loosely.
bool truthy(const json::Value& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

const json::Value& member(const json::Value& body, std::string_view name) {
  static const json::Value kNull;
  auto found = body.find(name);
  return found == body.end() ? kNull : *found;
}

const json::Value& required(const json::Value& body, std::string_view name) {
  auto found = body.find(name);
  if (found == body.end()) throw MissingField(name);
  return *found;
}

std::string text_of(const json::Value& v) { return json::string(v).value_or(""); }

// A program name the page sent, as text the way Python's str() writes a parsed JSON scalar
// (42 -> "42", true -> "True", null -> "None"); containers keep their JSON text.
std::string name_text(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return json::dump(v);
}

bool is_turn(std::string_view control) { return control == "ccw" || control == "cw"; }

// The normalized name by which a foreground program is known: its application identifier,
// else its executable, else its name.
std::string front_name(const Foreground& fg) {
  const std::string& raw =
      !fg.app_id.empty() ? fg.app_id : (!fg.executable.empty() ? fg.executable : fg.name);
  return layouts::normalize_name(raw);
}

bool is_own(const Foreground& fg) {
  for (const std::string& name : layouts::identities(fg))
    if (std::find(document::OWN.begin(), document::OWN.end(), name) != document::OWN.end())
      return true;
  return false;
}

// A worker thread whose end close() can wait for with a limit: std::thread has no timed join.
struct Worker {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::thread thread;
  std::shared_ptr<Done> done = std::make_shared<Done>();
};

// One key event waiting to be performed.
struct Item {
  Foreground target;
  std::int64_t generation = 0;
  std::string profile;
  std::string control;
  json::Value action;
  TimePoint time;
};

// The only channel between key reception and performance; holds at most 48 items.
class Queue {
 public:
  bool put(Item item) {
    {
      std::lock_guard guard(mutex_);
      if (items_.size() >= kQueueCapacity) return false;
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    ready_.set();
    return true;
  }

  // The next item, waiting at most timeout; nothing when none came or stop was set.
  std::optional<Item> take(clock::Clock& clock, Duration timeout, const clock::Event& stop) {
    if (std::optional<Item> item = pop()) return item;
    if (stop.is_set()) return std::nullopt;
    clock.wait(ready_, timeout);
    return pop();
  }

  void done() {
    std::lock_guard guard(mutex_);
    --unfinished_;
  }
  bool settled() {
    std::lock_guard guard(mutex_);
    return unfinished_ == 0;
  }
  void wake() { ready_.set(); }

 private:
  std::optional<Item> pop() {
    std::lock_guard guard(mutex_);
    if (items_.empty()) {
      // Cleared under the mutex that put() pushes under, so a put after this sets it again.
      ready_.clear();
      return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t unfinished_ = 0;
  clock::Event ready_;
};

// The parts of the snapshot that follow only from the document's bindings, send mode and
// single-key programs and from the keypad's codes: the ten layouts with their 210 hints, the
// action list, and the programs themselves. Building them is most of a snapshot's work, and
// every open settings page asks for a snapshot every 700 ms while they seldom change. They are
// kept together with the very inputs they were built from, and rebuilt as soon as any of these
// differs, whoever changed it.
struct SnapshotParts {
  json::Value bindings, send, macros;
  board::Keymap boardmap;

  json::Value layouts, hints, actions;

  bool built_from(const json::Value& cfg, const board::Keymap& codes) const {
    return member(cfg, "bindings") == bindings && member(cfg, "send") == send &&
           codes == boardmap && member(cfg, "macros") == macros;
  }
};

// Numbers the engines of this process.
std::atomic<std::uint64_t> engines{0};

}  // namespace

struct Engine::State : std::enable_shared_from_this<Engine::State> {
  State(bool simulated, std::string platform_name, std::string document_path, Parts parts);

  const bool sim;
  const std::string platform;
  const bool mac;
  const std::string path;
  const std::shared_ptr<clock::Clock> clock;
  std::shared_ptr<SimBoard> sim_board;
  std::shared_ptr<SimPlatform> sim_platform;
  std::shared_ptr<board::Connection> board;
  std::shared_ptr<platform::Desktop> host;

  // Re-entrant because observe() takes it and is also run by the simulate command while that
  // command holds it; mapping, commit, the mask and queue_key expect it held.
  std::recursive_mutex lock;
  clock::Event quit;
  clock::Event request;
  Queue events;

  json::Value cfg;
  // The bytes of cfg as stored: read at construction or written by the last commit.
  std::string stored_bytes;
  std::int64_t revision = 0;
  // Written under the lock; the dispatch loop's validity check reads them without it.
  std::atomic<std::int64_t> generation{0};
  std::atomic<bool> connected{false};
  std::string active = "office";
  Foreground target;
  bool editor = false;
  TimePoint edit_until{};
  bool permission = false;
  struct Capture {
    std::string profile;
    TimePoint deadline;
  };
  std::optional<Capture> capture;
  std::optional<std::string> pending_capture;
  bool live = false;
  std::optional<int> link;
  board::Keymap boardmap;
  bool hw_zoom = false;
  bool zoom = false;
  std::set<std::string, std::less<>> down;
  log::Shown error{"error"};  // every new failure text goes to the support log
  std::string last;
  std::string last_key;
  bool elevation_told = false;  // the elevated window in front was said to refuse input

  std::mutex threads_lock;
  std::vector<Worker> threads;
  bool started = false;
  bool closed = false;

  TimePoint now() { return clock->now(); }

  // --- with the lock held ---
  layouts::Layout mapping(std::string_view profile);
  // A copy of the committed document to change, but for its single-key programs: "macros" holds
  // null in their place. They are most of a large document, to copy and to check.
  json::Value draft();
  // drafted: doc is a draft; while its "macros" are still the null in their place, the
  // committed programs move over into the new document unchecked (they passed when they were
  // committed).
  void commit(json::Value doc, bool drafted = false);
  std::uint32_t lease_mask();
  std::uint32_t compute_mask();
  std::uint32_t wanted_mask();
  struct MaskCache {
    std::int64_t generation;
    bool editor, permission, request;
    std::uint32_t mask;
  };
  std::optional<MaskCache> mask_cache;
  void queue_key(const std::string& control, bool pressed);
  std::map<std::string, std::string, std::less<>> aliases() const;

  // Counts the changes of what the snapshot shows. Whoever changes any of it calls changed():
  // with the lock held (anywhere in that hold), or after the change when it was made without
  // the lock. A kept text carries the count it was built at and is handed out only while the
  // count has not risen past it.
  std::atomic<std::uint64_t> shown{0};
  void changed() { ++shown; }
  struct KeptText {
    std::uint64_t shown;
    std::string text;
  };
  // The newest text. One caller builds a new one under this lock; those that arrive meanwhile
  // wait for it. Callers whose own thread holds a current text never take it.
  std::mutex kept_lock;
  std::shared_ptr<const KeptText> kept;
  const std::uint64_t number;  // tells this engine's texts from another's in a thread's hands
  std::shared_ptr<const std::string> state_text();

  // --- commands ---
  void command(std::string_view op, const json::Value& body);
  void simulate(const json::Value& body);
  json::Value snapshot(std::uint64_t* seen = nullptr);  // seen: the count it was built at
  void fill_snapshot(json::Value& s);                   // the fields read under the lock
  // Shared and never changed once built, so a snapshot copies them after releasing the lock.
  std::shared_ptr<const SnapshotParts> snapshot_parts;
  std::shared_ptr<const SnapshotParts> current_snapshot_parts();

  // --- loops ---
  void observe();
  bool attach();
  void flush();
  void board_loop();
  void foreground_loop();
  void dispatch_loop();
  bool valid(const Item& item);
  void perform(const Item& item);

  void start();
  void close();
};

Engine::State::State(bool simulated, std::string platform_name, std::string document_path,
                     Parts parts)
    : sim(simulated),
      platform(std::move(platform_name)),
      mac(platform == "darwin"),
      path(std::move(document_path)),
      clock(parts.clock ? std::move(parts.clock) : clock::steady()),
      number(++engines) {
  cfg = document::load(path, mac, &stored_bytes);
  if (sim) {
    sim_board = std::make_shared<SimBoard>(mac);
    sim_platform = std::make_shared<SimPlatform>([this] { changed(); });
    board = sim_board;
    host = sim_platform;
    return;
  }
  board = parts.board;
  if (!board)
    board = std::make_shared<board::Board>(std::string(mac ? "darwin" : "win32"), nullptr,
                                           board::OpenPaired{}, clock);
  host = parts.host;
  if (!host)
    host = std::make_shared<platform::DesktopPlatform>(platform::system_layer(), mac,
                                                       [c = clock] { return c->now(); });
}

// ---------------------------------------------------------------------------------------------
// State, effective layout, commit

layouts::Layout Engine::State::mapping(std::string_view profile) {
  layouts::Layout out = layouts::defaults(profile);
  if (profile == "office")
    for (const auto& [control, code] : boardmap)
      if (std::optional<std::string> action = common::decoded(code, control, mac))
        out[control] = *action;
  const json::Value& bindings = cfg["bindings"];
  auto own = bindings.find(profile);
  if (own != bindings.end() && own->is_object())
    for (const auto& [control, action] : own->items()) out[control] = text_of(action);
  return out;
}

json::Value Engine::State::draft() {
  json::Value doc = json::Value::object();
  for (const auto& [key, value] : cfg.items()) doc[key] = key == "macros" ? json::Value() : value;
  return doc;
}

void Engine::State::commit(json::Value doc, bool drafted) {
  std::string bytes;
  // A draft that was replaced whole (or given programs) is checked whole.
  const auto placeholder = doc.find("macros");
  if (drafted && placeholder != doc.end() && placeholder->is_null()) {
    // They go back if the new document fails; the lock is held throughout, so nobody sees the
    // committed document without them.
    json::Value& programs = cfg["macros"];
    doc["macros"] = std::move(programs);
    try {
      document::validate(doc, mac, true);
      bytes = document::persist(path, doc);
    } catch (...) {
      programs = std::move(doc["macros"]);
      throw;
    }
  } else {
    document::validate(doc, mac);
    bytes = document::persist(path, doc);
  }
  cfg = std::move(doc);
  stored_bytes = std::move(bytes);
  ++revision;
  ++generation;
  down.clear();
  error.clear();
  changed();
}

std::map<std::string, std::string, std::less<>> Engine::State::aliases() const {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [name, profile] : cfg["aliases"].items()) out[name] = text_of(profile);
  return out;
}

std::uint32_t Engine::State::lease_mask() {
  // The loop asks for the mask on every pass. It depends on the document, the active profile,
  // the front window, boardmap, live and the keypad's link state, whose every change raises
  // generation, and on editor, permission and request, which are compared as they are.
  const bool asked = request.is_set();
  if (mask_cache && mask_cache->generation == generation && mask_cache->editor == editor &&
      mask_cache->permission == permission && mask_cache->request == asked)
    return mask_cache->mask;
  const std::uint32_t mask = compute_mask();
  mask_cache = MaskCache{generation, editor, permission, asked, mask};
  return mask;
}

std::uint32_t Engine::State::compute_mask() {
  // Windows would drop the output for an elevated window: leave its keys to the keypad.
  return target.elevated ? 0 : wanted_mask();
}

// The mask but for the front window's rights.
std::uint32_t Engine::State::wanted_mask() {
  if (editor || request.is_set() || cfg["enabled"] != true || !live || !permission ||
      !target.present())
    return 0;
  if (cfg["using"] == true) return layouts::ALL_BITS;
  const layouts::Layout layout = mapping(active);
  auto differs = [&](const std::string& control) {
    std::optional<std::uint16_t> code = common::qmk(layout.at(control), mac);
    auto held = boardmap.find(control);
    return !code || held == boardmap.end() || held->second != *code;
  };
  std::uint32_t mask = 0;
  for (const layouts::Bit& b : layouts::BITS) {
    const std::string control(b.name);
    bool leased;
    if (clients::always_leased(active, control, layout.at(control)))
      leased = true;
    else if (is_turn(control))
      leased = differs(control) || differs("zoom_" + control);
    else
      leased = differs(control);
    if (leased) mask |= 1u << b.bit;
  }
  if (mask & kDialGroup) mask |= kDialGroup;
  return mask;
}

void Engine::State::queue_key(const std::string& control, bool pressed) {
  if (!layouts::bit_of(control)) return;
  const bool turn = is_turn(control);
  if (!turn) {
    if (pressed) {
      if (!down.insert(control).second) return;
    } else if (down.erase(control) == 0) {
      return;
    }
  }
  std::string name = control;
  json::Value action;
  if (cfg["using"] == true) {
    const json::Value& program = cfg["program"];
    const std::string event = pressed ? control : control + ".up";
    if (!program.is_object() || !program.contains("events")) return;
    const json::Value& by_event = program["events"];
    auto steps = by_event.find(event);
    if (steps == by_event.end() || steps->is_null() || (steps->is_array() && steps->empty()))
      return;
    action = json::Value::object();
    action["steps"] = *steps;
  } else {
    if (!pressed) return;
    if (turn && zoom) name = "zoom_" + control;
    const std::string value = mapping(active).at(name);
    if (value == "dial_toggle") {
      zoom = !zoom;
      last = zoom ? texts::kZoomMode : texts::kVolumeMode;
      changed();
      return;
    }
    action = value;
    constexpr std::string_view kProgram = "program:";
    if (value.starts_with(kProgram)) {
      const json::Value& macros = cfg["macros"];
      auto stored = macros.find(value.substr(kProgram.size()));
      if (stored == macros.end()) return;
      action = *stored;
    }
  }
  Item item{target, generation.load(), active, name, std::move(action), now()};
  if (!events.put(std::move(item))) {
    error = texts::kTooFast;
    changed();
  }
}

// ---------------------------------------------------------------------------------------------
// Commands and snapshot

void Engine::State::command(std::string_view op, const json::Value& body) {
  if (!body.is_object()) throw ValidationError(texts::kBadRequest);
  if (op == "permissions") {
    host->permissions(true);
    observe();
    return;
  }
  std::lock_guard guard(lock);
  if (op == "focus") {
    // Shown only through the next observation, which tells of it if the editor state changes.
    edit_until = truthy(member(body, "active")) ? now() + kFocusWindow : TimePoint{};
    return;
  }
  changed();  // whatever follows changes what the snapshot shows, all in this hold of the lock
  if (op == "simulate" && sim) {
    simulate(body);
    return;
  }

  json::Value doc = draft();
  bool drafted = true;
  // The programs of the new document, once a command changes them: a copy of the committed ones.
  auto programs = [&]() -> json::Value& {
    if (drafted) doc["macros"] = cfg["macros"];
    drafted = false;
    return doc["macros"];
  };
  std::string profile = "office";
  if (body.contains("profile")) {
    std::optional<std::string> given = json::string(body["profile"]);
    if (!given || !layouts::is_profile(*given)) throw ValidationError(texts::kNoSuchApp);
    profile = *given;
  }
  const bool office = profile == "office";
  std::string note = texts::kAutoSaved;

  if (op == "macro") {
    json::Value program = programs::read_document(member(body, "text"), true, true);
    if (program["app"] != profile || program["control"] != member(body, "key"))
      throw ValidationError(texts::kProgramMismatch);
    const std::string id = programs::identifier(program);
    const std::string control = text_of(program["control"]);
    programs()[id] = std::move(program);
    doc["bindings"][profile][control] = "program:" + id;
    if (office) doc["pending"].erase(control);
    note = texts::kKeyProgramSaved;
  } else if (op == "bind") {
    std::optional<std::string> key = json::string(member(body, "key"));
    if (!key || !layouts::is_key(*key)) throw ValidationError(texts::kNoSuchKey);
    const json::Value& given = member(body, "action");
    const bool restore = given.is_null();
    const json::Value chosen = restore ? json::Value(layouts::defaults(profile).at(*key)) : given;
    const std::string value = common::check_action(chosen, *key, mac);
    if (member(cfg, "macros").contains(profile + "." + *key))
      programs().erase(profile + "." + *key);
    json::Value& bindings = doc["bindings"][profile];
    if (!bindings.is_object()) bindings = json::Value::object();
    if (restore)
      bindings.erase(*key);
    else
      bindings[*key] = value;
    note = texts::kSavedOnComputer;
    if (office) {
      if (std::optional<std::uint16_t> code = common::qmk(value, mac)) {
        doc["pending"][*key] = *code;
        note = connected ? texts::kSavingToKeypad : texts::kSyncLater;
      } else {
        doc["pending"].erase(*key);
      }
    }
  } else if (op == "alias") {
    const auto given = body.find("name");
    const std::string name =
        layouts::normalize_name(given == body.end() ? std::string() : name_text(*given));
    if (truthy(member(body, "remove")))
      doc["aliases"].erase(name);
    else
      doc["aliases"][name] = profile;
  } else if (op == "capture") {
    if (truthy(member(body, "cancel")))
      capture.reset();
    else
      capture = Capture{profile, now() + kCaptureFor};
    pending_capture = front_name(target);
    return;
  } else if (op == "connection") {
    const json::Value& bluetooth = required(body, "bluetooth");
    if (bluetooth == cfg["bluetooth"] && connected) return;
    doc["bluetooth"] = bluetooth;
    commit(std::move(doc), drafted);
    connected = false;
    live = false;
    link.reset();
    last = texts::kConnecting;
    request.set();
    return;
  } else if (op == "enable") {
    doc["enabled"] = required(body, "enabled");
  } else if (op == "send") {
    doc["send"] = required(body, "send");
  } else if (op == "program") {
    doc["program"] = programs::read_document(member(body, "text"), true, false);
    doc["using"] = false;
    note = texts::kProgramChecked;
  } else if (op == "use") {
    const json::Value& value = required(body, "using");
    doc["using"] = value;
    if (value == true) doc["enabled"] = true;
  } else if (op == "remove") {
    doc["using"] = false;
    doc["program"] = nullptr;
  } else if (op == "reset") {
    if (member(body, "confirm") != true) throw ValidationError(texts::kConfirmReset);
    json::Value fresh = document::defaults();
    fresh["bluetooth"] = cfg["bluetooth"];
    fresh["pending"] = document::office_codes(fresh["bindings"], mac);
    doc = std::move(fresh);
    drafted = false;
    capture.reset();
    note = texts::kResetDone;
  } else if (op == "import") {
    // Everything but the connection, which belongs to this computer. The keypad's office layer
    // is rewritten whole, so a keypad last written elsewhere ends up as the imported layout.
    doc = document::complete(required(body, "document"), mac);
    doc["bluetooth"] = cfg["bluetooth"];
    doc["pending"] = document::office_codes(doc["bindings"], mac);
    commit(std::move(doc));
    capture.reset();
    last = texts::kImported;
    return;
  } else {
    throw ValidationError(texts::kUnknownOperation);
  }
  commit(std::move(doc), drafted);
  last = note;
}

void Engine::State::simulate(const json::Value& body) {
  if (body.contains("profile")) {
    std::optional<std::string> profile = json::string(body["profile"]);
    if (!profile || !layouts::is_profile(*profile)) throw ValidationError(texts::kNoSuchApp);
    sim_platform->set_profile(*profile);
    observe();
  }
  if (body.contains("connected")) sim_board->set_usable(body["connected"] == true);
  if (!body.contains("key")) return;
  std::optional<std::string> key = json::string(body["key"]);
  std::optional<int> bit = key ? layouts::bit_of(*key) : std::nullopt;
  if (!bit) throw ValidationError(texts::kNoSuchKey);
  // A refused request of the page, answered like every other refusal (the keypad loop meets
  // the same text as the simulated keypad's BoardError).
  if (!connected || !sim_board->usable()) throw ValidationError(texts::kSimUnplugged);
  const bool turn = is_turn(*key);
  auto held = [&](const std::string& control) -> json::Value {
    auto found = boardmap.find(control);
    return found == boardmap.end() ? json::Value() : json::Value(found->second);
  };
  if (lease_mask() & (1u << *bit)) {
    queue_key(*key, true);
    if (!turn) queue_key(*key, false);
  } else if (*key == "dial" && held("dial") == common::dial_toggle_code(mac)) {
    hw_zoom = zoom = !zoom;
    sim_board->set_zoom(hw_zoom);
  } else {
    const std::string name = turn && hw_zoom ? "zoom_" + *key : *key;
    sim_platform->record(json::Value::array({"board", name, held(name)}));
  }
}

std::shared_ptr<const SnapshotParts> Engine::State::current_snapshot_parts() {
  if (snapshot_parts && snapshot_parts->built_from(cfg, boardmap)) return snapshot_parts;
  SnapshotParts parts;
  parts.bindings = member(cfg, "bindings");
  parts.send = member(cfg, "send");
  parts.macros = member(cfg, "macros");
  parts.boardmap = board::Keymap(boardmap);  // an ordered map is copied only by construction
  const std::string send = text_of(parts.send);
  json::Value layouts_out = json::Value::object();
  json::Value hints = json::Value::object();
  for (const layouts::App& app : layouts::APPS) {
    const std::string profile(app.id);
    const layouts::Layout layout = mapping(profile);
    json::Value one = json::Value::object();
    json::Value faces = json::Value::object();
    for (const auto& [control, action] : layout) {
      one[control] = action;
      faces[control] = layouts::hint(profile, action, mac, send);
    }
    layouts_out[profile] = std::move(one);
    hints[profile] = std::move(faces);
  }
  for (const auto& [id, program] : parts.macros.items()) {
    const std::string app = text_of(member(program, "app"));
    const std::string control = text_of(member(program, "control"));
    if (hints.contains(app)) hints[app][control] = texts::kHintKeyProgram;
  }
  json::Value actions = json::Value::object();
  for (const layouts::Action& a : layouts::ACTIONS) actions[std::string(a.name)] = a.label;
  for (const auto& [id, program] : parts.macros.items())
    actions["program:" + id] = member(program, "name");
  parts.layouts = std::move(layouts_out);
  parts.hints = std::move(hints);
  parts.actions = std::move(actions);
  snapshot_parts = std::make_shared<const SnapshotParts>(std::move(parts));
  return snapshot_parts;
}

json::Value Engine::State::snapshot(std::uint64_t* seen) {
  json::Value s = json::Value::object();
  std::shared_ptr<const SnapshotParts> parts;
  {
    std::lock_guard guard(lock);
    if (seen) *seen = shown;
    parts = current_snapshot_parts();
    fill_snapshot(s);
  }
  s["layouts"] = parts->layouts;
  s["hints"] = parts->hints;
  s["actions"] = parts->actions;
  s["macros"] = parts->macros;
  return s;
}

std::shared_ptr<const std::string> Engine::State::state_text() {
  const std::uint64_t wanted = shown;
  auto fresh = [wanted](const std::shared_ptr<const KeptText>& k) {
    return k && k->shown >= wanted;
  };
  // Every thread keeps the text it handed out last (an HTTP connection is served on a thread of
  // its own): while nothing the snapshot shows has changed, handing it out again reads nothing
  // shared but the count.
  struct Held {
    std::uint64_t engine = 0;
    std::shared_ptr<const KeptText> text;
  };
  thread_local Held held;
  if (held.engine != number || !fresh(held.text)) {
    std::lock_guard one(kept_lock);
    if (!fresh(kept)) {
      std::uint64_t seen = 0;
      const json::Value s = snapshot(&seen);
      kept = std::make_shared<const KeptText>(KeptText{seen, json::dump_replacing(s)});
    }
    held = {number, kept};
  }
  return std::shared_ptr<const std::string>(held.text, &held.text->text);
}

void Engine::State::fill_snapshot(json::Value& s) {
  const std::uint32_t mask = lease_mask();
  s["active"] = active;
  s["connected"] = connected.load();
  s["live"] = live;
  s["bluetooth"] = cfg["bluetooth"];
  std::string transport;
  if (connected) transport = link == 0 ? "USB" : (link == 6 ? "2.4G" : texts::kBluetooth);
  s["transport"] = transport;
  // Their places, in field order; the shared parts fill them once the lock is released.
  s["layouts"] = nullptr;
  s["hints"] = nullptr;
  s["actions"] = nullptr;
  s["macros"] = nullptr;
  static const json::Value rows = [] {
    json::Value out = json::Value::array();
    for (const auto& row : layouts::ROWS) {
      json::Value r = json::Value::array();
      for (std::string_view control : row) r.push_back(control);
      out.push_back(std::move(r));
    }
    return out;
  }();
  s["rows"] = rows;
  static const json::Value profiles = [] {
    json::Value out = json::Value::object();
    for (const layouts::App& app : layouts::APPS) out[std::string(app.id)] = app.label;
    return out;
  }();
  s["profiles"] = profiles;
  s["aliases"] = cfg["aliases"];
  s["capture"] = capture.has_value();
  s["mac"] = mac;
  s["permission"] = permission;
  s["simulated"] = sim;
  s["enabled"] = cfg["enabled"];
  json::Value pending = json::Value::array();
  for (const auto& [control, code] : cfg["pending"].items()) pending.push_back(control);
  s["pending"] = std::move(pending);
  s["send"] = cfg["send"];
  s["using"] = cfg["using"];
  s["program"] = cfg["program"];
  s["error"] = error.text();
  s["last"] = last;
  s["last_key"] = last_key;
  s["revision"] = revision;
  s["zoom"] = (mask & (1u << 6)) ? zoom : hw_zoom;
  if (sim) {
    s["trace"] = sim_platform->trace(SimPlatform::kKept);
    s["changes"] = sim_board->changes();
    s["mask"] = mask;
  }
}

// ---------------------------------------------------------------------------------------------
// Foreground loop

void Engine::State::observe() {
  const Foreground fg = host->foreground();
  const platform::Permissions perms = host->permissions(false);
  std::lock_guard guard(lock);
  const bool had_permission = permission, had_editor = editor, had_capture = capture.has_value();
  const std::string had_error = error;
  auto allowed = perms.find("accessibility");
  permission = allowed != perms.end() && allowed->second;
  const std::string name = front_name(fg);
  const bool own = is_own(fg);
  const bool browser = layouts::BROWSERS.contains(name);
  if (capture) {
    if (now() >= capture->deadline) {
      capture.reset();
      error = texts::kRecognitionTimeout;
    } else if (!name.empty() && !own && !browser && name != pending_capture.value_or("")) {
      json::Value doc = draft();
      doc["aliases"][name] = capture->profile;
      commit(std::move(doc), true);  // a failure ends the observation; capture stays armed
      last = texts::recognised(name);
      capture.reset();
    }
  }
  editor = own || (!sim && now() < edit_until && browser);
  const std::string profile =
      editor ? active : (fg.present() ? layouts::identify(fg, aliases()) : "office");
  if (profile != active || fg.pid != target.pid || fg.window != target.window) {
    ++generation;
    down.clear();
  }
  const bool profile_changed = profile != active;
  active = profile;
  const Foreground before = std::exchange(target, fg);
  ElevationNotice notice = elevation_notice(before, target, target.elevated && wanted_mask() != 0,
                                            {std::move(error), elevation_told});
  error = std::move(notice.error);
  elevation_told = notice.told;
  // Observed every 85 ms and mostly unchanged: only a change is told.
  if (permission != had_permission || editor != had_editor || capture.has_value() != had_capture ||
      error.text() != had_error || profile_changed || !(before == target))
    changed();
}

void Engine::State::foreground_loop() {
  while (!quit.is_set()) {
    try {
      observe();
    } catch (const std::exception& e) {
      std::lock_guard guard(lock);
      error = e.what();
      changed();
    }
    clock->wait(quit, kObserveEvery);
  }
}

// ---------------------------------------------------------------------------------------------
// Keypad loop

bool Engine::State::attach() {
  bool bluetooth;
  {
    std::lock_guard guard(lock);
    bluetooth = cfg["bluetooth"] == true;
  }
  const board::Status status = board->connect(bluetooth);
  if (request.is_set() || quit.is_set()) return false;
  board::Keymap layer = board->read_layout();
  const std::optional<int> kind = board->link();

  std::lock_guard guard(lock);
  // A connection command during the read has already dropped this keypad and shown so; taking
  // it up now would undo that until the next attachment.
  if (request.is_set() || quit.is_set()) return false;
  link = kind;
  connected = true;
  live = status.live;
  hw_zoom = zoom = status.zoom;
  boardmap = std::move(layer);
  error.clear();
  ++generation;
  last = texts::kLayoutRead;
  changed();

  const json::Value& pending = cfg["pending"];
  auto office = cfg["bindings"].find("office");
  if (office == cfg["bindings"].end() || !office->is_object()) return true;
  if (sim) {
    // The simulated keypad already holds every office binding that is not waiting.
    for (const auto& [control, action] : office->items()) {
      if (pending.contains(control)) continue;
      if (std::optional<std::uint16_t> code = common::qmk(text_of(action), mac)) {
        boardmap[control] = *code;
        sim_board->store(control, *code);
      }
    }
    return true;
  }
  // A keypad changed elsewhere keeps its codes: office shortcuts it contradicts are dropped,
  // except edits still waiting to be written.
  std::vector<std::string> stale;
  for (const auto& [control, action] : office->items()) {
    if (pending.contains(control)) continue;
    std::optional<std::uint16_t> code = common::qmk(text_of(action), mac);
    auto held = boardmap.find(control);
    if (code && (held == boardmap.end() || held->second != *code)) stale.push_back(control);
  }
  if (stale.empty()) return true;
  json::Value doc = draft();
  for (const std::string& control : stale) doc["bindings"]["office"].erase(control);
  commit(std::move(doc), true);
  return true;
}

void Engine::State::flush() {
  board::Keymap codes;
  bool release;
  {
    std::lock_guard guard(lock);
    // Asked on every pass of the keypad loop: found without building a key string.
    const json::Value& pending = member(cfg, "pending");
    if (pending.empty() || request.is_set() || quit.is_set()) return;
    for (const auto& [control, code] : pending.items())
      codes[control] = static_cast<std::uint16_t>(json::integer(code).value_or(0));
    release = !boardmap.empty() && live;
  }
  if (release) board->poll(0);
  board->save_layout(codes);

  std::lock_guard guard(lock);
  json::Value doc = draft();
  json::Value& pending = doc["pending"];
  // The keypad holds the written codes whether or not the commit below succeeds, so the lease
  // mask is worked out anew from them (a failed commit raises no generation).
  mask_cache.reset();
  changed();
  for (const auto& [control, code] : codes) {
    boardmap[control] = code;
    auto now_pending = pending.find(control);
    // An entry that a newer edit changed meanwhile stays for the next pass.
    if (now_pending != pending.end() && json::integer(*now_pending) == std::int64_t{code})
      pending.erase(control);
  }
  const bool all_written = pending.empty();
  commit(std::move(doc), true);
  if (all_written) last = texts::kSavedToKeypad;
}

void Engine::State::board_loop() {
  while (!quit.is_set()) {
    try {
      request.clear();
      changed();  // the mask (and so zoom) reads request
      if (attach()) {
        TimePoint status_due{};
        std::uint32_t previous_mask = 0;
        std::optional<std::int64_t> previous_generation;
        bool release_left;
        {
          std::lock_guard guard(lock);
          release_left = live && !request.is_set();
        }
        if (release_left) board->poll(0);
        while (!quit.is_set() && !request.is_set()) {
          flush();
          if (now() >= status_due) {
            const board::Status status = board->status();
            std::lock_guard guard(lock);
            if (hw_zoom != status.zoom) changed();
            hw_zoom = status.zoom;
            status_due = now() + kStatusEvery;
          }
          std::uint32_t mask;
          std::int64_t seen;
          bool wireless;
          {
            std::lock_guard guard(lock);
            mask = lease_mask();
            seen = generation;
            wireless = link.value_or(0) != 0;
          }
          const bool renewed = previous_generation != seen;
          if (previous_mask != 0 && (mask != previous_mask || renewed)) board->poll(0);
          if (mask != 0 && (previous_mask == 0 || renewed)) {
            std::lock_guard guard(lock);
            if (zoom != hw_zoom) changed();
            zoom = hw_zoom;
          }
          std::vector<board::Event> received;
          if (mask != 0) received = board->poll(mask);
          previous_mask = mask;
          previous_generation = seen;
          if (!received.empty()) {
            std::lock_guard guard(lock);
            if (generation == seen)
              for (const auto& [control, pressed] : received) queue_key(control, pressed);
          }
          clock->wait(request, mask == 0 ? kIdle : (wireless ? kPollWireless : kPollWired));
        }
      }
      board->close();
    } catch (const std::exception& e) {
      bool bluetooth;
      {
        std::lock_guard guard(lock);
        connected = false;
        live = false;
        ++generation;
        down.clear();
        error = e.what();
        bluetooth = cfg["bluetooth"] == true;
        changed();
      }
      board->close();
      log::write((bluetooth ? "keypad over Bluetooth: back-off " : "keypad: back-off ") +
                 std::to_string((bluetooth ? kBackOffBluetooth : kBackOff) / 1ms) +
                 " ms after: " + e.what());
      if (!quit.is_set()) clock->wait(request, bluetooth ? kBackOffBluetooth : kBackOff);
    }
  }
  board->close();
}

// ---------------------------------------------------------------------------------------------
// Dispatch loop

bool Engine::State::valid(const Item& item) {
  if (quit.is_set() || item.generation != generation || !connected) return false;
  const Foreground fg = host->foreground();
  return fg.present() && fg.pid == item.target.pid &&
         (item.target.window == 0 || fg.window == item.target.window);
}

void Engine::State::perform(const Item& item) {
  if (now() - item.time > kItemAge || !valid(item)) return;
  std::string send;
  {
    std::lock_guard guard(lock);
    send = text_of(cfg["send"]);
  }
  const bool ok = actions::perform(
      *host, mac, item.target, item.profile, item.action, send, [&] { return valid(item); },
      [&](double seconds) {
        return clock->wait(
            quit, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
      });
  std::lock_guard guard(lock);
  changed();
  last_key = item.control;
  if (ok) {
    std::string label = texts::kKeyboardProgram;
    if (item.action.is_string()) {
      const std::string value = item.action.get<std::string>();
      if (value.starts_with("key:")) {
        label = value.substr(4);
      } else {
        const layouts::Action* a = layouts::action(value);
        label = a ? std::string(a->label) : value;
      }
    }
    last = texts::performed(label);
    error.clear();
  } else {
    error = host->last_error.empty() ? texts::kNoUsableAction : host->last_error;
  }
}

void Engine::State::dispatch_loop() {
  while (!quit.is_set()) {
    std::optional<Item> item = events.take(*clock, kTakeWait, quit);
    if (!item) continue;
    try {
      perform(*item);
    } catch (const std::exception& e) {
      std::lock_guard guard(lock);
      error = e.what();
      changed();
    }
    events.done();
  }
}

// ---------------------------------------------------------------------------------------------
// Start and close

void Engine::State::start() {
  std::lock_guard guard(threads_lock);
  if (started || closed) return;
  started = true;
  std::shared_ptr<State> self = shared_from_this();
  for (void (State::*loop)() :
       {&State::foreground_loop, &State::dispatch_loop, &State::board_loop}) {
    Worker w;
    // The thread keeps the state alive: close() may leave a hung loop behind.
    w.thread = std::thread([self, loop, done = w.done] {
      (self.get()->*loop)();
      std::lock_guard finished(done->mutex);
      done->done = true;
      done->changed.notify_all();
    });
    threads.push_back(std::move(w));
  }
}

void Engine::State::close() {
  std::lock_guard guard(threads_lock);
  if (closed) return;
  closed = true;
  quit.set();
  request.set();
  changed();
  events.wake();
  bool all_ended = true;
  for (auto w = threads.rbegin(); w != threads.rend(); ++w) {
    bool ended;
    {
      std::unique_lock wait(w->done->mutex);
      ended = w->done->changed.wait_for(wait, kJoin, [&] { return w->done->done; });
    }
    threads::release(w->thread, ended);
    all_ended = all_ended && ended;
  }
  if (all_ended) host->close();
}

// ---------------------------------------------------------------------------------------------
// The public face

Engine::Engine(bool sim, std::string platform, std::string path)
    : Engine(sim, std::move(platform), std::move(path), Parts{}) {}

Engine::Engine(bool sim, std::string platform, std::string path, Parts parts)
    : state_(std::make_shared<State>(sim, std::move(platform), std::move(path), std::move(parts))) {
}

Engine::~Engine() {
  bool running;
  {
    std::lock_guard guard(state_->threads_lock);
    running = state_->started && !state_->closed;
  }
  if (running) state_->close();
}

void Engine::start() { state_->start(); }
void Engine::close() { state_->close(); }

void Engine::command(std::string_view op, const json::Value& body) {
  try {
    state_->command(op, body);
  } catch (const Error&) {
    throw;
  } catch (const nlohmann::json::exception&) {
    // Only a body of an unforeseen shape gets here; it is the caller's fault, and nothing was
    // changed yet.
    throw ValidationError(texts::kBadRequest);
  }
}

json::Value Engine::snapshot() { return state_->snapshot(); }

std::shared_ptr<const std::string> Engine::state_text() { return state_->state_text(); }

void Engine::attach() { state_->attach(); }
void Engine::flush() { state_->flush(); }
void Engine::observe() { state_->observe(); }

std::string Engine::active() {
  std::lock_guard guard(state_->lock);
  return state_->active;
}

layouts::Layout Engine::mapping(std::string_view profile) {
  std::lock_guard guard(state_->lock);
  return state_->mapping(profile);
}

std::optional<board::Keymap> Engine::simulated_keymap() {
  if (!state_->sim_board) return std::nullopt;
  return state_->sim_board->map();
}

std::string Engine::stored_document() {
  std::lock_guard guard(state_->lock);
  return state_->stored_bytes;
}

ReadOut::ReadOut(Engine& engine) : state_(engine.state_) {}

std::int64_t ReadOut::revision() const {
  std::lock_guard guard(state_->lock);
  return state_->revision;
}

std::int64_t ReadOut::generation() const { return state_->generation; }

std::uint32_t ReadOut::mask() const {
  std::lock_guard guard(state_->lock);
  return state_->lease_mask();
}

json::Value ReadOut::document() const {
  std::lock_guard guard(state_->lock);
  return state_->cfg;
}

bool ReadOut::connected() const { return state_->connected; }

bool ReadOut::settled() const { return state_->events.settled(); }

}  // namespace corvane::engine
