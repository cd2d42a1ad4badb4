/*
 * Places a window on the left half, the right half or the whole of its screen's usable area. The
 * rectangle functions are pure geometry, and the two tilers apply them through an adapter that
 * does the system calls. Each tiler first rejects unsuitable windows by throwing TileError, then
 * computes a goal, moves the window and measures again, so the returned rectangle is what the
 * window really took. Coordinates have their origin at the top left, and Cocoa ones are converted
 * first.
 */
#include "app/runtime/window_tile.hpp"

#include <algorithm>
#include <cmath>

#include "app/texts.hpp"
#include "base/text.hpp"

namespace corvane::window_tile {

const std::array<std::string_view, 3> WHICH = {"left", "fill", "right"};

const std::map<std::string, std::string, std::less<>> ACTION_SIDE = {
    {"tile_left", "left"},
    {"tile_fill", "fill"},
    {"tile_right", "right"},
};

// Compared with the case-folded class name, so a new entry must be in lower case to match.
const std::set<std::string, std::less<>> SKIP_CLASSES = {
    "progman",
    "workerw",
    "shell_traywnd",
    "shell_secondarytraywnd",
    "notifyiconoverflowwindow",
    "windows.ui.core.corewindow",
    "multitaskingviewframe",
    "xamlexplorerhostislandwindow",
    "topleveldrawerwindow",
    "#32770",
};

namespace {

// Invisible borders wider than this are not borders but a window that is not where its frame
// says (or a stale frame); trusting them would throw the window off screen.
constexpr double MAX_BORDER = 64;

// Because it never returns, code after a failed check can dereference the optional that was just
// tested.
[[noreturn]] void refuse(std::string_view text) { throw TileError(std::string(text)); }

void check_side(std::string_view side) {
  if (std::find(WHICH.begin(), WHICH.end(), side) == WHICH.end()) {
    throw ValidationError(std::string(side));
  }
}

// Squared distance from a point to a rectangle, 0 inside it.
double distance2(double px, double py, const Rect& r) {
  // At most one of the outer terms is positive: for px 1950 and a rectangle from 0 to 1920 they
  // are -1950 and 30, so dx is 30.
  double dx = std::max({r.x - px, 0.0, px - r.right()});
  double dy = std::max({r.y - py, 0.0, py - r.bottom()});
  return dx * dx + dy * dy;
}

}  // namespace

double Rect::overlap(const Rect& other) const {
  double iw = std::min(right(), other.right()) - std::max(x, other.x);
  double ih = std::min(bottom(), other.bottom()) - std::max(y, other.y);
  // Both extents are tested because two negative ones would multiply to a positive area.
  // Rectangles that merely touch overlap by 0.
  return iw > 0 && ih > 0 ? iw * ih : 0;
}

bool Rect::close_to(const Rect& other, double tolerance) const {
  return std::abs(x - other.x) <= tolerance && std::abs(y - other.y) <= tolerance &&
         std::abs(w - other.w) <= tolerance && std::abs(h - other.h) <= tolerance;
}

Rect split(const Rect& area, std::string_view which, bool integer) {
  if (which == "fill") return area;
  if (which != "left" && which != "right") throw ValidationError(std::string(which));
  // The right half takes the remainder, so no pixel column is lost: a width of 1367 splits into
  // 683 and 684.
  double half = integer ? std::floor(area.w / 2) : area.w / 2;
  if (which == "left") return {area.x, area.y, half, area.h};
  return {area.x + half, area.y, area.w - half, area.h};
}

// Picks the screen sharing the largest area with the window, and the earlier one on a tie. A
// window outside all screens goes to the one nearest its centre. Empty only when there are no
// screens.
std::optional<Screen> screen_for(const Rect& window, const std::vector<Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  const Screen* best = &screens.front();
  double most = -1;
  for (const Screen& s : screens) {
    double o = window.overlap(s.frame);
    if (o > most) {
      most = o;
      best = &s;
    }
  }
  if (most > 0) return *best;
  double cx = window.x + window.w / 2;
  double cy = window.y + window.h / 2;
  double nearest = -1;
  for (const Screen& s : screens) {
    double d = distance2(cx, cy, s.frame);
    // Distances cannot be negative, so -1 marks that no screen has been measured yet.
    if (nearest < 0 || d < nearest) {
      nearest = d;
      best = &s;
    }
  }
  return *best;
}

// Keeps the window's size and puts it against the side's edge, moving it vertically just enough to
// fit. Fill has no such position and gives an empty result.
std::optional<Rect> unmovable(std::string_view side, const Rect& area, const Rect& window) {
  check_side(side);
  if (side == "fill") return std::nullopt;
  double x = side == "left" ? area.x : area.right() - window.w;
  // A window taller than the area would get a limit above its top, so the limit is raised to
  // area.y. With an area from 25 to 900, a height of 600 gives 300 and a height of 1000 gives 25.
  double highest = std::max(area.y, area.bottom() - window.h);
  double y = std::min(std::max(window.y, area.y), highest);
  return Rect{x, y, window.w, window.h};
}

// Enlarges the goal by the invisible borders so that the visible frame lands on it. With borders
// of 7 left, right and bottom and 0 on top, a goal of 960 by 1040 at (0, 0) becomes 974 by 1047 at
// (-7, 0).
Rect outer_rect(const Rect& goal, const Rect& window, const Rect& visible) {
  double left = visible.x - window.x;
  double top = visible.y - window.y;
  double right = window.right() - visible.right();
  double bottom = window.bottom() - visible.bottom();
  for (double b : {left, top, right, bottom}) {
    // One implausible border discards all four, since they come from the same pair of rectangles.
    if (b < 0 || b > MAX_BORDER) {
      left = top = right = bottom = 0;
      break;
    }
  }
  return {goal.x - left, goal.y - top, goal.w + left + right, goal.h + top + bottom};
}

std::optional<Rect> WindowsTiler::tile(Hwnd hwnd, std::string_view side) {
  check_side(side);
  if (hwnd == 0) refuse(texts::kNoWindow);
  // A child window's handle is replaced by its top-level window, so the checks and the move below
  // apply to that one. Without a root the given handle is kept.
  if (Hwnd root = adapter_.root(hwnd); root != 0) hwnd = root;
  if (SKIP_CLASSES.contains(text::casefold(adapter_.class_name(hwnd)))) refuse(texts::kShellWindow);
  if (adapter_.pid(hwnd) == adapter_.own_pid()) refuse(texts::kOwnWindow);
  if (adapter_.is_iconic(hwnd)) refuse(texts::kMinimised);

  // Rectangles, frames and work areas all in physical pixels, on every monitor.
  auto scope = adapter_.aware();
  if (side == "fill") {
    // Fill uses the system's maximized state instead of a computed rectangle, and an already
    // maximized window is left alone.
    if (!adapter_.is_zoomed(hwnd)) adapter_.show(hwnd, Show::maximize);
    return adapter_.window_rect(hwnd);
  }
  // A maximised window ignores moves until it is restored.
  if (adapter_.is_zoomed(hwnd)) adapter_.show(hwnd, Show::restore);
  // Work area and rectangles are read after the restore, because restoring changes the window's
  // place and size.
  std::optional<Rect> area = adapter_.work_area(hwnd);
  if (!area) refuse(texts::kNoScreen);
  Rect goal = split(*area, side, true);
  std::optional<Rect> window = adapter_.window_rect(hwnd);
  if (!window) refuse(texts::kNoRect);
  // Without a compositor frame the outer rectangle stands in, which makes the borders 0 and the
  // goal is used as it is.
  Rect visible = adapter_.frame_rect(hwnd).value_or(*window);
  if (!adapter_.move(hwnd, outer_rect(goal, *window, visible))) refuse(texts::kNotPlaced);
  if (auto frame = adapter_.frame_rect(hwnd)) return frame;
  return adapter_.window_rect(hwnd);
}

std::optional<Rect> MacTiler::tile(std::string_view side) {
  check_side(side);
  MacAdapter::Window window = adapter_.focused_window();
  if (window == 0) refuse(texts::kNoWindow);
  std::optional<Rect> frame = adapter_.frame(window);
  if (!frame) refuse(texts::kNoRect);
  if (adapter_.role(window) != AX_WINDOW || adapter_.subrole(window) != AX_STANDARD_WINDOW) {
    refuse(texts::kNotStandard);
  }
  if (adapter_.full_screen(window)) refuse(texts::kFullScreen);
  if (adapter_.minimized(window)) refuse(texts::kMinimised);
  if (!adapter_.movable(window)) refuse(texts::kNotMovable);
  std::optional<Screen> screen = screen_for(*frame, adapter_.screens());
  if (!screen) refuse(texts::kNoScreen);
  const Rect& area = screen->visible;

  bool resizable = adapter_.resizable(window);
  // A fixed-size window is only moved, so its goal keeps the current width and height.
  std::optional<Rect> goal = resizable ? split(area, side) : unmovable(side, area, *frame);
  if (!goal) return frame;  // fill on a fixed-size window: leave it where it is
  if (!adapter_.place(window, *goal)) refuse(texts::kNotPlaced);
  std::optional<Rect> now = adapter_.frame(window);
  // An unreadable frame after the move gives an empty result, not a refusal, because the placement
  // itself was accepted.
  if (!now || now->close_to(*goal)) return now;

  // The window did not take the goal: a window that kept its size goes against the side's edge
  // (fill: back where it was); one that took another size keeps it, aligned to the side.
  Rect next;
  if (std::abs(now->w - frame->w) <= 1 && std::abs(now->h - frame->h) <= 1) {
    next = unmovable(side, area, *frame).value_or(*frame);
  } else {
    // With a right edge at 1440 and a window that insisted on a width of 800, x becomes 640 so
    // that it still ends at the edge.
    double x = side == "right" ? area.right() - now->w : goal->x;
    next = {x, goal->y, now->w, now->h};
  }
  // Skips a second placement that would change nothing. After the second one the frame is returned
  // as it is, without another attempt.
  if (next.close_to(*now, 1)) return now;
  if (!adapter_.place(window, next)) refuse(texts::kNotPlaced);
  return adapter_.frame(window);
}

Rect cocoa_to_top_left(const Rect& rect, double primary_height) {
  // The height is included because Cocoa measures to the bottom edge: with a primary height of
  // 900, a rectangle at y 0 and 875 high gets y 25.
  return {rect.x, primary_height - (rect.y + rect.h), rect.w, rect.h};
}

std::vector<Screen> mac_screens(const std::vector<CocoaScreen>& appkit,
                                const std::vector<Rect>& displays) {
  // AppKit's origin is the bottom-left corner of the primary display, the one at the top-left
  // origin (0, 0).
  auto at_origin = [](const Rect& r) { return r.x == 0 && r.y == 0; };
  double primary_height = 0;
  if (auto d = std::find_if(displays.begin(), displays.end(), at_origin); d != displays.end()) {
    primary_height = d->h;
  } else if (!appkit.empty()) {
    // Without a display at the origin the first AppKit screen supplies the height; with neither,
    // it stays 0.
    primary_height = appkit.front().frame.h;
  }
  std::vector<Screen> screens;
  for (const Rect& bounds : displays) {
    // A display that matches no AppKit screen keeps its full bounds as the visible area.
    Screen screen{bounds, bounds};
    for (const CocoaScreen& s : appkit) {
      // The two lists are paired by converted position and size, with a tolerance of 1 for
      // rounding, not by index.
      if (cocoa_to_top_left(s.frame, primary_height).close_to(bounds, 1)) {
        screen.visible = cocoa_to_top_left(s.visible, primary_height);
        break;
      }
    }
    screens.push_back(screen);
  }
  // Moves the primary display to the front and keeps the others in order, which matters because
  // screen_for prefers earlier screens on ties.
  std::stable_partition(screens.begin(), screens.end(),
                        [&](const Screen& s) { return at_origin(s.frame); });
  return screens;
}

}  // namespace corvane::window_tile
