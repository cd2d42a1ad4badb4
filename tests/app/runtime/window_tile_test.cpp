/*
 * Runs the window tiling code at two levels: the rectangle functions against tables of cases, and
 * the Windows and macOS tilers against in-memory adapters. Each fake keeps window state in public
 * fields, applies what the tiler asks for to those fields and appends a string to a call log. A
 * test sets the fields, calls tile, then compares the returned rectangle or refusal message with
 * the state left behind. The log is compared too, in several tests entry by entry, so the order of
 * adapter calls is part of the expected behaviour, and so is the wording of the log strings.
 */
#include "app/runtime/window_tile.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "base/text.hpp"

namespace corvane::window_tile {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stays in the
// named namespace. Inside the unnamed one below, the lookup would miss it.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}
void PrintTo(const Screen& s, std::ostream* os) {
  PrintTo(s.frame, os);
  *os << "/";
  PrintTo(s.visible, os);
}

namespace {

// Renders a rectangle compactly for trace messages and for the move and place entries in the call
// logs. Expected logs spell out this format, so changing it breaks them.
std::string str(const Rect& r) {
  auto n = [](double v) {
    std::string s = std::to_string(v);
    // std::to_string gives six decimals, so 400.500000 becomes 400.5 and 1040.000000 becomes
    // "1040.". The point stops the trimming before it can eat the zero that belongs to 1040; the
    // next step then drops the point.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return "(" + n(r.x) + "," + n(r.y) + "," + n(r.w) + "," + n(r.h) + ")";
}

TEST(Rect, OverlapAndCloseTo) {
  Rect a{0, 0, 100, 50};
  struct Case {
    Rect other;
    double overlap;
  } cases[] = {
      {{50, 25, 100, 100}, 50 * 25}, {{10, 10, 20, 20}, 400},  // inside
      {{100, 0, 50, 50}, 0},                                   // touching edge: no width
      {{0, 50, 100, 10}, 0},                                   // touching edge: no height
      {{-10, -10, 5, 5}, 0},                                   // apart
      {{-10, -10, 200, 200}, 5000}                             // covering
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.other));
    EXPECT_EQ(a.overlap(c.other), c.overlap);
    // Overlap has to be symmetric, so each case is also run with the two rectangles swapped.
    EXPECT_EQ(c.other.overlap(a), c.overlap);
  }
  EXPECT_EQ(a.right(), 100);
  EXPECT_EQ(a.bottom(), 50);
  // The default tolerance is 2 on each of the four numbers, and the limit itself is allowed:
  // differences of exactly 2 pass, 2.5 fails. Width and height are compared, not the right and
  // bottom edges.
  EXPECT_TRUE(a.close_to({2, -2, 102, 48}));
  EXPECT_FALSE(a.close_to({2.5, 0, 100, 50}));
  EXPECT_FALSE(a.close_to({0, 0, 100, 47}));
  EXPECT_TRUE(a.close_to({0, 0, 100, 47}, 3));
  EXPECT_FALSE(a.close_to({1.5, 0, 100, 50}, 1));
}

TEST(Geometry, Split) {
  Rect area{0, 0, 801, 600};
  Rect shifted{-1920, 40, 1920, 1040};
  struct Case {
    Rect area;
    const char* which;
    bool integer;
    Rect expected;
  } cases[] = {
      {area, "left", true, {0, 0, 400, 600}},
      {area, "right", true, {400, 0, 401, 600}},
      {area, "left", false, {0, 0, 400.5, 600}},
      {area, "right", false, {400.5, 0, 400.5, 600}},
      {area, "fill", true, area},
      {area, "fill", false, area},
      {shifted, "right", true, {-960, 40, 960, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.which) + (c.integer ? " integer" : ""));
    EXPECT_EQ(split(c.area, c.which, c.integer), c.expected);
  }
  try {
    split(area, "top");
    // Reached only if split returns. A try block is used rather than EXPECT_THROW because the text
    // of the exception, which is the rejected side itself, is checked as well.
    ADD_FAILURE() << "no error";
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "top");
  }
}

// The largest overlap decides first. A window spanning x 900 to 1300 has 100 on the left screen
// and 300 on the right, so the right one is chosen. With no overlap at all, the nearest centre
// decides. In both stages a tie goes to the screen listed earlier, which is why the tie cases list
// right before left.
TEST(Geometry, ScreenFor) {
  Screen left{{0, 0, 1000, 800}, {0, 0, 1000, 760}};
  Screen right{{1000, 0, 1000, 800}, {1000, 0, 1000, 760}};
  Screen far{{5000, 0, 1000, 800}, {5000, 0, 1000, 760}};
  struct Case {
    const char* name;
    Rect window;
    std::vector<Screen> screens;
    std::optional<Screen> expected;
  } cases[] = {
      {"no screens", {0, 0, 10, 10}, {}, std::nullopt},
      {"mostly on the right", {900, 100, 400, 300}, {left, right}, right},
      {"mostly on the left", {700, 100, 400, 300}, {left, right}, left},
      {"equal overlap: earlier wins", {800, 100, 400, 300}, {right, left}, right},
      {"off every screen: nearest centre", {2100, -900, 200, 200}, {left, right, far}, right},
      {"off screen, left of everything", {-500, 300, 100, 100}, {far, right, left}, left},
      {"off screen, equal distance: earlier wins", {-100, 850, 2200, 100}, {right, left}, right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen_for(c.window, c.screens), c.expected);
  }
}

// Places a window that keeps its own size. Right alignment gives x = 1000 - 300 = 700. The y value
// is kept if the window fits there, otherwise it is pulled inside: 700 + 200 passes 800, so y
// becomes 600. A window taller than the area starts at the top, and fill has no answer because the
// size can't change.
TEST(Geometry, Unmovable) {
  Rect area{0, 0, 1000, 800};
  struct Case {
    const char* side;
    Rect window;
    std::optional<Rect> expected;
  } cases[] = {
      {"right", {100, 700, 300, 200}, Rect{700, 600, 300, 200}},
      {"right", {100, 100, 300, 900}, Rect{700, 0, 300, 900}},  // taller than the area
      {"left", {100, -50, 300, 200}, Rect{0, 0, 300, 200}},     // above the area
      {"left", {400, 300, 300, 200}, Rect{0, 300, 300, 200}},   // y kept
      {"fill", {100, 700, 300, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + str(c.window));
    EXPECT_EQ(unmovable(c.side, area, c.window), c.expected);
  }
}

// The goal is where the visible frame should end up, and the result is the larger window rectangle
// that achieves it. Borders are the gaps between window and visible: 100 - 93 = 7 on the left, so
// x becomes -7 and the width 960 + 7 + 7 = 974. One border below 0 or above 64 discards the whole
// allowance: the negative case also has a 7 px bottom border, yet gets the plain goal.
TEST(Geometry, OuterRect) {
  Rect goal{0, 0, 960, 1040};
  Rect visible{100, 100, 500, 400};
  struct Case {
    const char* name;
    Rect window;
    Rect expected;
  } cases[] = {
      {"7 px borders left, right, bottom", {93, 100, 514, 407}, {-7, 0, 974, 1047}},
      {"no borders", visible, goal},
      {"a border of 65 px", {35, 100, 565, 400}, goal},
      {"a border of 64 px still counts", {36, 100, 564, 400}, {-64, 0, 1024, 1040}},
      {"a negative border", {107, 100, 493, 407}, goal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outer_rect(goal, c.window, visible), c.expected);
  }
}

TEST(Geometry, Tables) {
  EXPECT_EQ(ACTION_SIDE.at("tile_left"), "left");
  EXPECT_EQ(ACTION_SIDE.at("tile_fill"), "fill");
  EXPECT_EQ(ACTION_SIDE.at("tile_right"), "right");
  // The size check catches an extra action, which the three lookups above would not notice.
  EXPECT_EQ(ACTION_SIDE.size(), 3u);
  // The desktop, the taskbars and other shell windows, and the dialog box class; case-folded.
  EXPECT_EQ(SKIP_CLASSES,
            (std::set<std::string, std::less<>>{
                "progman", "workerw", "shell_traywnd", "shell_secondarytraywnd",
                "notifyiconoverflowwindow", "windows.ui.core.corewindow", "multitaskingviewframe",
                "xamlexplorerhostislandwindow", "topleveldrawerwindow", "#32770"}));
}

// ---- Windows tiler against a fake desktop that records every call ----

struct FakeWindow {
  // With 0 the tiler goes on using the handle it was given, as the logs for window 5 show. A
  // non-zero value makes this entry a child of that window.
  Hwnd root = 0;
  std::string cls = "Chrome_WidgetWin_1";
  // Differs from the 7 that own_pid returns, so a default window counts as belonging to another
  // program.
  std::uint32_t pid = 42;
  bool iconic = false;
  bool zoomed = false;
  Rect rect{93, 100, 514, 407};  // 7 px invisible borders left, right and bottom
  // Where Show::restore puts the window. Tests that start maximised overwrite rect but leave this
  // alone, so the two can be told apart.
  Rect restored{93, 100, 514, 407};
  // Clearing one of the three has_ flags makes the matching read return nullopt; clearing
  // accept_move makes move report failure and leave rect as it was.
  bool has_frame = true;
  bool has_rect = true;
  bool has_area = true;
  bool accept_move = true;
};

// Stands in for the Windows desktop. Calls are logged before they take effect or fail, so refused
// requests show up as well. Looking up an unknown handle creates a default window in every method
// that indexes the map directly; root checks for the handle first.
class FakeWindows : public WindowsAdapter {
 public:
  std::map<Hwnd, FakeWindow> windows;
  std::vector<std::string> calls;
  // The odd width makes the two halves differ, 960 and 961, so a test can see which side gets the
  // extra pixel.
  Rect area{0, 0, 1921, 1040};
  int depth = 0;  // DPI-awareness scopes currently open

  // Counts itself open for as long as it lives. The destructor also runs while an exception
  // unwinds, so "unaware" in the log and a depth of 0 show that the tiler released the scope on a
  // failed path too. It holds a reference to the fake and must not outlive it.
  class Aware : public Scope {
   public:
    explicit Aware(FakeWindows& f) : f_(f) { ++f_.depth; }
    ~Aware() override {
      --f_.depth;
      f_.log("unaware");
    }

   private:
    FakeWindows& f_;
  };

  void log(const std::string& s) { calls.push_back(s); }
  // Every rectangle read must be inside the DPI-awareness scope.
  void read(const std::string& s, Hwnd h) {
    // The suffix makes an entry differ from the expected log when it is made outside the scope, so
    // an exact log comparison also checks the DPI rule. Moves go through here too.
    log(s + " " + std::to_string(h) + (depth > 0 ? "" : " UNAWARE"));
  }
  // Models the invisible borders: rect (93,100,514,407) gives the frame (100,100,500,400). A
  // maximised window has none here, so measuring borders before restoring would find 0 instead of
  // 7.
  static Rect frame_of(const FakeWindow& w) {
    if (w.zoomed) return w.rect;
    return {w.rect.x + 7, w.rect.y, w.rect.w - 14, w.rect.h - 7};
  }

  Hwnd root(Hwnd h) override {
    log("root " + std::to_string(h));
    return windows.count(h) ? windows[h].root : 0;
  }
  std::string class_name(Hwnd h) override {
    log("class " + std::to_string(h));
    return windows[h].cls;
  }
  std::uint32_t pid(Hwnd h) override {
    log("pid " + std::to_string(h));
    return windows[h].pid;
  }
  std::uint32_t own_pid() override {
    log("own_pid");
    return 7;
  }
  bool is_iconic(Hwnd h) override {
    log("iconic " + std::to_string(h));
    return windows[h].iconic;
  }
  bool is_zoomed(Hwnd h) override {
    log("zoomed " + std::to_string(h));
    return windows[h].zoomed;
  }
  void show(Hwnd h, Show cmd) override {
    // The command is logged as its number; the tests expect 3 for maximize and 9 for restore.
    // Other commands are logged but change nothing.
    log("show " + std::to_string(h) + " " + std::to_string(static_cast<int>(cmd)));
    FakeWindow& w = windows[h];
    if (cmd == Show::maximize) {
      w.zoomed = true;
      w.rect = area;
    } else if (cmd == Show::restore) {
      w.zoomed = false;
      w.rect = w.restored;
    }
  }
  std::optional<Rect> window_rect(Hwnd h) override {
    read("rect", h);
    if (!windows[h].has_rect) return std::nullopt;
    return windows[h].rect;
  }
  std::optional<Rect> frame_rect(Hwnd h) override {
    read("frame", h);
    if (!windows[h].has_frame) return std::nullopt;
    return frame_of(windows[h]);
  }
  std::optional<Rect> work_area(Hwnd h) override {
    read("area", h);
    if (!windows[h].has_area) return std::nullopt;
    return area;
  }
  bool move(Hwnd h, const Rect& r) override {
    read("move " + str(r), h);
    // The entry is already in the log at this point, so a refused move is still visible to the
    // tests while rect stays untouched.
    if (!windows[h].accept_move) return false;
    windows[h].rect = r;
    return true;
  }
  std::unique_ptr<Scope> aware() override {
    log("aware");
    return std::make_unique<Aware>(*this);
  }

  // Works from the log rather than from the window state, so an attempted move that was refused
  // counts as a change.
  bool changed_anything() const {
    for (const std::string& c : calls) {
      if (c.starts_with("show") || c.starts_with("move")) return true;
    }
    return false;
  }
};

// The checks that come before anything else for window 5, then the rest.
std::vector<std::string> checks_then(const std::vector<std::string>& rest) {
  // These calls come before "aware", so the refusals based on class, process or minimised state
  // are decided without opening a DPI scope. The exact order matters, as the expected logs are
  // compared entry by entry.
  std::vector<std::string> calls = {"root 5", "class 5", "pid 5", "own_pid", "iconic 5"};
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

// Runs a call that should throw TileError and returns its message, so that each refusal can be
// checked against one string.
std::string refusal(const std::function<void()>& f) {
  return test_support::message_of<TileError>(f);
}

// Also fixes which reason wins when two apply: class before process, process before minimised. The
// class names in mixed and upper case check that the comparison ignores case.
TEST(WindowsTiler, RefusalsLeaveTheWindowAlone) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow&)> setup;
    Hwnd hwnd;
    const char* side;
    const char* message;
  } cases[] = {
      {"no handle", [](FakeWindow&) {}, 0, "left", "没有可调整的前台窗口"},
      {"desktop", [](FakeWindow& w) { w.cls = "Progman"; }, 5, "fill", "桌面和任务栏不调整"},
      {"taskbar", [](FakeWindow& w) { w.cls = "Shell_TrayWnd"; }, 5, "left", "桌面和任务栏不调整"},
      {"second taskbar", [](FakeWindow& w) { w.cls = "SHELL_SECONDARYTRAYWND"; }, 5, "right",
       "桌面和任务栏不调整"},
      {"dialog box", [](FakeWindow& w) { w.cls = "#32770"; }, 5, "right", "桌面和任务栏不调整"},
      {"own window", [](FakeWindow& w) { w.pid = 7; }, 5, "fill", "Corvane 自己的窗口不调整"},
      {"minimised", [](FakeWindow& w) { w.iconic = true; }, 5, "left", "窗口已最小化"},
      {"minimised fill", [](FakeWindow& w) { w.iconic = true; }, 5, "fill", "窗口已最小化"},
      {"own dialog box",
       [](FakeWindow& w) {
         // Both the class and the process rule apply here; the message expected is the one for the
         // class.
         w.cls = "#32770";
         w.pid = 7;
       },
       5, "left", "桌面和任务栏不调整"},
      {"own minimised window",
       [](FakeWindow& w) {
         w.pid = 7;
         w.iconic = true;
       },
       5, "left", "Corvane 自己的窗口不调整"},
      {"no work area", [](FakeWindow& w) { w.has_area = false; }, 5, "left", "没有读到屏幕信息"},
      {"no rectangle", [](FakeWindow& w) { w.has_rect = false; }, 5, "right", "没有读到窗口位置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows fake;
    // Indexing the map creates window 5, even for the case that passes handle 0, so there is a
    // window to compare afterwards.
    c.setup(fake.windows[5]);
    FakeWindow before = fake.windows[5];
    WindowsTiler tiler(fake);
    EXPECT_EQ(refusal([&] { tiler.tile(c.hwnd, c.side); }), c.message);
    EXPECT_FALSE(fake.changed_anything());
    EXPECT_EQ(fake.windows[5].rect, before.rect);
    // A tile that threw must leave no DPI scope open. This matters for the last two cases, which
    // fail after the scope has been entered.
    EXPECT_EQ(fake.depth, 0);
  }
}

TEST(WindowsTiler, RefusedMoveChangesNothing) {
  FakeWindows fake;
  fake.windows[5].accept_move = false;
  WindowsTiler tiler(fake);
  EXPECT_EQ(refusal([&] { tiler.tile(5, "left"); }), "系统没有接受窗口位置");
  EXPECT_EQ(fake.windows[5].rect, (Rect{93, 100, 514, 407}));
  // The scope must close even though tile leaves by an exception.
  EXPECT_EQ(fake.calls.back(), "unaware");
}

// Restoring comes before the steps that can fail, and it is not undone: the window ends up at its
// restored rectangle, not maximised again. The restore command is sent exactly once.
TEST(WindowsTiler, MaximisedWindowIsRestoredBeforeAFailedHalf) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow&)> setup;
    const char* message;
  } cases[] = {
      {"no work area", [](FakeWindow& w) { w.has_area = false; }, "没有读到屏幕信息"},
      {"no rectangle", [](FakeWindow& w) { w.has_rect = false; }, "没有读到窗口位置"},
      {"move refused", [](FakeWindow& w) { w.accept_move = false; }, "系统没有接受窗口位置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows fake;
    FakeWindow& w = fake.windows[5];
    w.zoomed = true;
    // Makes rect differ from restored. Without this the final rectangle check would pass even if
    // no restore happened.
    w.rect = fake.area;
    c.setup(w);
    WindowsTiler tiler(fake);
    EXPECT_EQ(refusal([&] { tiler.tile(5, "right"); }), c.message);
    EXPECT_FALSE(fake.windows[5].zoomed);
    EXPECT_EQ(fake.windows[5].rect, fake.windows[5].restored);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "show 5 9"), 1);
  }
}

// Checks the full call sequence for each half. For the left one the goal is (0,0,960,1040); with 7
// px borders the move asks for (-7,0,974,1047), and the frame read afterwards is (0,0,960,1040)
// again, which is what tile returns. In the maximised case the restore must precede the rect and
// frame reads, since borders are measured from those.
TEST(WindowsTiler, Halves) {
  struct Case {
    const char* side;
    bool zoomed;
    bool has_frame;
    std::vector<std::string> calls;
    Rect result;
  } cases[] = {
      {"left",
       false,
       true,
       {"aware", "zoomed 5", "area 5", "rect 5", "frame 5", "move (-7,0,974,1047) 5", "frame 5",
        "unaware"},
       {0, 0, 960, 1040}},
      // The right half takes the odd pixel of 1921.
      {"right",
       false,
       true,
       {"aware", "zoomed 5", "area 5", "rect 5", "frame 5", "move (953,0,975,1047) 5", "frame 5",
        "unaware"},
       {960, 0, 961, 1040}},
      {"left",
       true,
       true,
       {"aware", "zoomed 5", "show 5 9", "area 5", "rect 5", "frame 5", "move (-7,0,974,1047) 5",
        "frame 5", "unaware"},
       {0, 0, 960, 1040}},
      // Without a compositor frame the window rectangle is the frame: no border allowance.
      {"left",
       false,
       false,
       {"aware", "zoomed 5", "area 5", "rect 5", "frame 5", "move (0,0,960,1040) 5", "frame 5",
        "rect 5", "unaware"},
       {0, 0, 960, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + (c.zoomed ? " maximised" : "") +
                 (c.has_frame ? "" : " no frame"));
    FakeWindows fake;
    FakeWindow& w = fake.windows[5];
    w.zoomed = c.zoomed;
    if (c.zoomed) w.rect = fake.area;
    w.has_frame = c.has_frame;
    WindowsTiler tiler(fake);
    std::optional<Rect> result = tiler.tile(5, c.side);
    EXPECT_EQ(fake.calls, checks_then(c.calls));
    // Stops the test before the dereference below if tile returned nothing.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
  }
}

TEST(WindowsTiler, Fill) {
  for (bool zoomed : {false, true}) {
    SCOPED_TRACE(zoomed ? "already maximised" : "normal");
    FakeWindows fake;
    FakeWindow& w = fake.windows[5];
    w.zoomed = zoomed;
    if (zoomed) w.rect = fake.area;
    WindowsTiler tiler(fake);
    EXPECT_EQ(tiler.tile(5, "fill"), fake.area);
    std::vector<std::string> expected = {"aware", "zoomed 5"};
    // A window that is already maximised gets no second maximize command; only its rectangle is
    // read and returned.
    if (!zoomed) expected.push_back("show 5 3");
    expected.insert(expected.end(), {"rect 5", "unaware"});
    EXPECT_EQ(fake.calls, checks_then(expected));
  }
}

TEST(WindowsTiler, ChildHandleIsTiledAsItsRoot) {
  FakeWindows fake;
  fake.windows[9] = FakeWindow{.root = 5};
  // Indexing alone creates the root window with default values.
  fake.windows[5];
  WindowsTiler tiler(fake);
  tiler.tile(9, "left");
  EXPECT_EQ(fake.windows[5].rect, (Rect{-7, 0, 974, 1047}));
  EXPECT_EQ(fake.calls.front(), "root 9");
  // Skips the first entry, which rightly names handle 9. The search includes the leading space so
  // that a 9 inside a coordinate, as in 974, does not match.
  for (std::size_t i = 1; i < fake.calls.size(); ++i) {
    EXPECT_EQ(fake.calls[i].find(" 9"), std::string::npos) << fake.calls[i];
  }

  // A child whose root is the desktop is refused as the desktop.
  FakeWindows shell;
  shell.windows[9] = FakeWindow{.root = 5};
  // Only the root has the shell class; the child keeps the default one. The refusal can therefore
  // come only from the class of the root.
  shell.windows[5].cls = "WorkerW";
  WindowsTiler shell_tiler(shell);
  EXPECT_EQ(refusal([&] { shell_tiler.tile(9, "fill"); }), "桌面和任务栏不调整");
}

// A bad side is a ValidationError, not a TileError, and is found before the adapter is touched, so
// the empty log matters as much as the exception.
TEST(WindowsTiler, UnknownSideIsAnArgumentErrorBeforeAnyCall) {
  FakeWindows fake;
  WindowsTiler tiler(fake);
  EXPECT_THROW(tiler.tile(5, "top"), ValidationError);
  EXPECT_TRUE(fake.calls.empty());
}

// ---- macOS tiler against a fake accessibility adapter ----

class FakeMac : public MacAdapter {
 public:
  // This handle appears in the log as "frame 3". Setting it to 0 means there is no focused window.
  Window window = 3;
  // The frame the window reports now. An accepted place overwrites it, so the next frame call
  // shows what the window really did with the request.
  std::optional<Rect> current = Rect{100, 100, 400, 300};
  bool is_full = false, is_min = false, can_resize = true, can_move = true;
  std::string role_ = "AXWindow", subrole_ = "AXStandardWindow";
  // The visible part starts 25 below the top of the frame and ends 75 above its bottom, so using
  // the wrong one of the two gives a wrong y and height.
  std::vector<Screen> screens_ = {{{0, 0, 1440, 900}, {0, 25, 1440, 800}}};
  // What the window does with a requested frame; it takes the request by default.
  std::function<Rect(const Rect&)> settle = [](const Rect& r) { return r; };
  bool accept = true;
  std::vector<std::string> calls;

  Window focused_window() override {
    calls.push_back("focused_window");
    return window;
  }
  std::optional<Rect> frame(Window w) override {
    calls.push_back("frame " + std::to_string(w));
    return current;
  }
  bool full_screen(Window) override { return flag("full_screen", is_full); }
  bool minimized(Window) override { return flag("minimized", is_min); }
  bool resizable(Window) override { return flag("resizable", can_resize); }
  bool movable(Window) override { return flag("movable", can_move); }
  std::string role(Window) override {
    calls.push_back("role");
    return role_;
  }
  std::string subrole(Window) override {
    calls.push_back("subrole");
    return subrole_;
  }
  std::vector<Screen> screens() override {
    calls.push_back("screens");
    return screens_;
  }
  bool flag(const char* name, bool value) {
    calls.push_back(name);
    return value;
  }
  // Keeps just the placement requests, so those tests do not depend on how often or in what order
  // the state is queried.
  std::vector<std::string> places() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.starts_with("place")) out.push_back(c);
    }
    return out;
  }
  bool place(Window, const Rect& r) override {
    calls.push_back("place " + str(r));
    if (!accept) return false;
    // Returns true even if settle changes the rectangle. Success here means only that the request
    // was taken, so the tiler has to read the frame back to learn the actual size.
    current = settle(r);
    return true;
  }
};

TEST(MacTiler, Refusals) {
  struct Case {
    const char* name;
    std::function<void(FakeMac&)> setup;
    const char* message;
  } cases[] = {
      {"no window", [](FakeMac& m) { m.window = 0; }, "没有可调整的前台窗口"},
      {"no frame", [](FakeMac& m) { m.current.reset(); }, "没有读到窗口位置"},
      {"a sheet", [](FakeMac& m) { m.role_ = "AXSheet"; }, "这个窗口不能调整"},
      {"a floating panel", [](FakeMac& m) { m.subrole_ = "AXFloatingWindow"; }, "这个窗口不能调整"},
      {"full screen", [](FakeMac& m) { m.is_full = true; }, "全屏窗口不调整"},
      {"minimised", [](FakeMac& m) { m.is_min = true; }, "窗口已最小化"},
      {"not movable", [](FakeMac& m) { m.can_move = false; }, "这个窗口不能移动"},
      {"no screens", [](FakeMac& m) { m.screens_.clear(); }, "没有读到屏幕信息"},
      {"placement refused", [](FakeMac& m) { m.accept = false; }, "系统没有接受窗口位置"},
      // The checks come in a fixed order.
      {"a sheet in full screen",
       [](FakeMac& m) {
         m.role_ = "AXSheet";
         m.is_full = true;
       },
       "这个窗口不能调整"},
      {"full screen and minimised",
       [](FakeMac& m) {
         m.is_full = m.is_min = true;
         m.can_move = false;
       },
       "全屏窗口不调整"},
      {"minimised and fixed",
       [](FakeMac& m) {
         m.is_min = true;
         m.can_move = false;
       },
       "窗口已最小化"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMac mac;
    c.setup(mac);
    // Taken after setup, because one case removes the frame altogether.
    std::optional<Rect> before = mac.current;
    MacTiler tiler(mac);
    EXPECT_EQ(refusal([&] { tiler.tile("left"); }), c.message);
    EXPECT_EQ(mac.current, before);
    // Only the refused placement gets as far as calling place, and it is not tried a second time.
    // The name is wrapped in std::string so that the text is compared, not the pointers.
    EXPECT_EQ(mac.places().size(), c.name == std::string("placement refused") ? 1u : 0u);
  }
}

// Each case lists the placements the tiler should request and the frame it should return. A
// request that is met within the tolerance ends the work; otherwise the tiler looks at the size
// the window took and may place it a second time. A window that can't be resized skips the first
// request and goes straight to the edge, or stays where it is on fill.
TEST(MacTiler, Placements) {
  Rect area{0, 25, 1440, 800};
  struct Case {
    const char* name;
    const char* side;
    bool resizable;
    std::function<Rect(const Rect&)> settle;
    std::vector<std::string> calls;
    Rect result;
  } cases[] = {
      {"left half taken", "left", true, nullptr, {"place (0,25,720,800)"}, {0, 25, 720, 800}},
      {"fill taken", "fill", true, nullptr, {"place (0,25,1440,800)"}, area},
      {"within 2 is done",
       "right",
       true,
       [](const Rect& r) {
         // Off by 2 in x and width, which is within the default tolerance, so no second placement
         // follows.
         return Rect{r.x + 2, r.y, r.w - 2, r.h};
       },
       {"place (720,25,720,800)"},
       {722, 25, 718, 800}},
      {"fixed size goes against the edge",
       "right",
       false,
       nullptr,
       {"place (1040,100,400,300)"},
       {1040, 100, 400, 300}},
      {"fixed size and fill: left alone", "fill", false, nullptr, {}, {100, 100, 400, 300}},
      // A window that refuses every size: put back against the right edge with its own size.
      {"keeps its size",
       "right",
       true,
       [](const Rect& r) {
         // After the first request the window reports (720,25,400,300), its old size. It is then
         // aligned from its original position, which is why y returns to 100 instead of staying at
         // 25: x = 1440 - 400 = 1040.
         return Rect{r.x, r.y, 400, 300};
       },
       {"place (720,25,720,800)", "place (1040,100,400,300)"},
       {1040, 100, 400, 300}},
      {"keeps its size on fill: back where it was",
       "fill",
       true,
       [](const Rect& r) {
         // Fill has no edge to align to, so a window that keeps its size is sent back to its
         // original rectangle.
         return Rect{r.x, r.y, 400, 300};
       },
       {"place (0,25,1440,800)", "place (100,100,400,300)"},
       {100, 100, 400, 300}},
      // A minimum width of 900: aligned to the right edge at its new size.
      {"takes another size",
       "right",
       true,
       [](const Rect& r) {
         // The window reports (720,25,900,800), whose right edge at 1620 lies beyond the area. The
         // second request moves it to x = 1440 - 900 = 540.
         return Rect{r.x, r.y, std::max(r.w, 900.0), r.h};
       },
       {"place (720,25,720,800)", "place (540,25,900,800)"},
       {540, 25, 900, 800}},
      {"takes another size on the left: already in place",
       "left",
       true,
       [](const Rect& r) {
         // The wider window already touches the left edge, so aligning it would change nothing and
         // no second request is made.
         return Rect{r.x, r.y, std::max(r.w, 900.0), r.h};
       },
       {"place (0,25,720,800)"},
       {0, 25, 900, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMac mac;
    mac.can_resize = c.resizable;
    // A null entry keeps the default behaviour. Assigning it would leave an empty std::function,
    // which throws when called.
    if (c.settle) mac.settle = c.settle;
    MacTiler tiler(mac);
    std::optional<Rect> result = tiler.tile(c.side);
    EXPECT_EQ(mac.places(), c.calls);
    // The result is what the window reports after the last placement.
    if (!c.calls.empty()) {
      EXPECT_EQ(mac.calls.back(), "frame 3");
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
  }
}

TEST(MacTiler, UsesTheScreenTheWindowIsOn) {
  FakeMac mac;
  mac.screens_ = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}},
                  {{1440, -200, 2560, 1440}, {1440, -200, 2560, 1400}}};
  // It spans x 1300 to 1900, so 140 of its width is on the first screen and 460 on the second. The
  // half is cut from that screen's visible area: 2560 / 2 = 1280.
  mac.current = Rect{1300, 100, 600, 400};  // mostly on the second screen
  MacTiler tiler(mac);
  EXPECT_EQ(tiler.tile("left"), (Rect{1440, -200, 1280, 1400}));
}

TEST(MacScreens, Conversion) {
  EXPECT_EQ(cocoa_to_top_left({0, 0, 1440, 900}, 900), (Rect{0, 0, 1440, 900}));
  // Cocoa measures y upwards from the bottom of the primary screen. The top-left y is the primary
  // height minus the upper edge of the rectangle: 900 - (75 + 800) = 25.
  EXPECT_EQ(cocoa_to_top_left({0, 75, 1440, 800}, 900), (Rect{0, 25, 1440, 800}));
  // A screen above the primary one has a negative top-left y.
  EXPECT_EQ(cocoa_to_top_left({-200, 900, 1920, 1080}, 900), (Rect{-200, -1080, 1920, 1080}));

  // The primary screen is deliberately not first, here or in displays, while the expected result
  // starts with it. The other screens follow in the order of displays.
  std::vector<CocoaScreen> appkit = {
      {{-200, 900, 1920, 1080}, {-200, 900, 1920, 1055}},  // above, with a menu bar
      {{0, 0, 1440, 900}, {0, 70, 1440, 805}},             // primary, dock at the bottom
  };
  std::vector<Rect> displays = {
      {-200, -1080, 1920, 1080},
      {5000, 0, 800, 600},  // no AppKit screen covers it
      {0, 0, 1440, 900},
  };
  // The visible areas come from the matching AppKit entry after conversion, 900 - (70 + 805) = 25
  // for the primary. The display with no AppKit partner uses its whole frame as visible area.
  std::vector<Screen> expected = {
      {{0, 0, 1440, 900}, {0, 25, 1440, 805}},
      {{-200, -1080, 1920, 1080}, {-200, -1055, 1920, 1055}},
      {{5000, 0, 800, 600}, {5000, 0, 800, 600}},
  };
  EXPECT_EQ(mac_screens(appkit, displays), expected);

  // Half a point of rounding between the two views still pairs them.
  std::vector<CocoaScreen> rounded = {{{0, 0, 1440.5, 900}, {0, 0, 1440, 875}}};
  // The resulting frame is the display's 1440, not AppKit's 1440.5; only the visible area is taken
  // from the AppKit side.
  EXPECT_EQ(mac_screens(rounded, {{0, 0, 1440, 900}}),
            (std::vector<Screen>{{{0, 0, 1440, 900}, {0, 25, 1440, 875}}}));
  // The displays decide which screens exist, so AppKit entries alone produce none.
  EXPECT_TRUE(mac_screens(appkit, {}).empty());
}

}  // namespace
}  // namespace corvane::window_tile
