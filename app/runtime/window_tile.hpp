#pragma once
// Placing the front window on the left half, the whole or the right half of its screen's work
// area. The geometry is pure; the tilers reach the desktop only through small adapters, so the
// native layers supply the system calls and the tilers stay testable without a desktop. The
// tilers only move windows: they never send keystrokes.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace corvane::window_tile {

// A rectangle with its top-left corner at (x, y). Whole physical pixels on Windows, fractional
// points on macOS.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  // Area of the intersection, 0 when the two do not overlap with a positive width and height.
  double overlap(const Rect& other) const;
  // Every one of x, y, w and h within tolerance of the other's.
  bool close_to(const Rect& other, double tolerance = 2) const;
  bool operator==(const Rect&) const = default;
};

// A display: its whole frame and the part that windows may use (without task bar, menu bar or
// dock), both in top-left coordinates.
struct Screen {
  Rect frame;
  Rect visible;
  bool operator==(const Screen&) const = default;
};

// A refused tiling request; the text is the sentence shown to the user.
class TileError : public Error {
 public:
  using Error::Error;
};

// The sides, in order: "left", "fill", "right".
extern const std::array<std::string_view, 3> WHICH;
// tile_left, tile_fill, tile_right to their sides.
extern const std::map<std::string, std::string, std::less<>> ACTION_SIDE;
// Case-folded window classes that are never tiled: shell windows and the dialog box class.
extern const std::set<std::string, std::less<>> SKIP_CLASSES;

// ShowWindow commands the Windows tiler uses.
enum class Show : int { maximize = 3, restore = 9 };

// The half ("left", "right") or the whole ("fill") of a work area. In integer mode the left half
// is rounded down and the right half takes the odd pixel. Another side throws ValidationError
// with the side as its text (callers pass only the three sides); so do unmovable and the tilers.
Rect split(const Rect& area, std::string_view which, bool integer = false);

// The screen a window belongs to: the one it overlaps most, else the one nearest its centre;
// the earlier screen on a tie. None when there are no screens.
std::optional<Screen> screen_for(const Rect& window, const std::vector<Screen>& screens);

// Where a window that cannot be resized goes: against the side's edge, its own y clamped into
// the area, its own size. None for "fill" (leave it where it is).
std::optional<Rect> unmovable(std::string_view side, const Rect& area, const Rect& window);

// The outer rectangle to request so that the visible frame lands on goal, allowing for the
// invisible resize borders around the frame (ignored when any is negative or above 64).
Rect outer_rect(const Rect& goal, const Rect& window, const Rect& visible);

// A window handle as a number; 0 is none.
using Hwnd = std::uint64_t;

// The window operations the Windows tiler needs, all in physical pixels.
class WindowsAdapter {
 public:
  // Held while the tiler works; the destructor undoes what aware() switched.
  class Scope {
   public:
    virtual ~Scope() = default;
  };

  virtual ~WindowsAdapter() = default;
  virtual Hwnd root(Hwnd h) = 0;  // root of h's parent chain (h for a top-level window), or 0
  virtual std::string class_name(Hwnd h) = 0;
  virtual std::uint32_t pid(Hwnd h) = 0;
  virtual std::uint32_t own_pid() = 0;
  virtual bool is_iconic(Hwnd h) = 0;
  virtual bool is_zoomed(Hwnd h) = 0;
  virtual void show(Hwnd h, Show cmd) = 0;
  virtual std::optional<Rect> window_rect(Hwnd h) = 0;  // outer rectangle
  virtual std::optional<Rect> frame_rect(Hwnd h) = 0;   // visible frame drawn by the compositor
  virtual std::optional<Rect> work_area(Hwnd h) = 0;    // of the nearest monitor
  // Moves without changing the z-order, activating, or moving the owner in the z-order.
  virtual bool move(Hwnd h, const Rect& r) = 0;
  // Per-monitor DPI awareness for the calling thread until the scope ends.
  virtual std::unique_ptr<Scope> aware() = 0;
};

class WindowsTiler {
 public:
  explicit WindowsTiler(WindowsAdapter& adapter) : adapter_(adapter) {}
  // Places the window (its root window) and returns its final rectangle (none when it cannot be
  // read back), or throws TileError. Refusals come before any change, except that a maximised
  // window is already restored when a half-placement then fails.
  std::optional<Rect> tile(Hwnd hwnd, std::string_view side);

 private:
  WindowsAdapter& adapter_;
};

// The accessibility operations the macOS tiler needs; coordinates are top-left based.
class MacAdapter {
 public:
  // An accessibility element as a number; 0 is none.
  using Window = std::uint64_t;

  virtual ~MacAdapter() = default;
  virtual Window focused_window() = 0;  // of the front application
  virtual std::optional<Rect> frame(Window w) = 0;
  virtual bool full_screen(Window w) = 0;
  virtual bool minimized(Window w) = 0;
  virtual bool resizable(Window w) = 0;
  virtual bool movable(Window w) = 0;
  virtual std::string role(Window w) = 0;
  virtual std::string subrole(Window w) = 0;
  virtual std::vector<Screen> screens() = 0;
  virtual bool place(Window w, const Rect& r) = 0;
};

inline constexpr std::string_view AX_WINDOW = "AXWindow";
inline constexpr std::string_view AX_STANDARD_WINDOW = "AXStandardWindow";

class MacTiler {
 public:
  explicit MacTiler(MacAdapter& adapter) : adapter_(adapter) {}
  // Places the focused window and returns its final frame (none when it cannot be read back),
  // or throws TileError.
  std::optional<Rect> tile(std::string_view side);

 private:
  MacAdapter& adapter_;
};

// A bottom-left-origin rectangle in top-left coordinates.
Rect cocoa_to_top_left(const Rect& rect, double primary_height);

// AppKit's view of a screen, in bottom-left-origin coordinates.
struct CocoaScreen {
  Rect frame;
  Rect visible;
};

// Pairs each active display's bounds (top-left coordinates) with the visible frame of the
// AppKit screen that covers it (the display's bounds when none does); the display at the
// origin comes first.
std::vector<Screen> mac_screens(const std::vector<CocoaScreen>& appkit,
                                const std::vector<Rect>& displays);

}  // namespace corvane::window_tile
