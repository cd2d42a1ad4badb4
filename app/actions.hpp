#pragma once
// The action performer: carries out one queued action for the profile in force when its key was
// pressed, choosing between a shortcut, the client's own control (UI automation), a thinking
// level, a window placement and a key program, and in which order to try them. It keeps no state.

#include <functional>
#include <string_view>

#include "app/foreground.hpp"
#include "app/runtime/platform.hpp"
#include "base/json.hpp"

namespace corvane::actions {

// Performs action (a bare action name, a "key:" value, or a key-program document) for target
// and answers whether it succeeded; on failure platform.last_error holds the reason, or is empty
// when there is none to tell. send_mode is the layout document's "send". valid() answers whether
// the item still applies and is asked before every output; wait(seconds) sleeps and answers true
// when the service is stopping. Errors raised by the platform pass to the caller.
bool perform(platform::Desktop& platform, bool mac, const Foreground& target,
             std::string_view profile, const json::Value& action, std::string_view send_mode,
             const std::function<bool()>& valid, const std::function<bool(double)>& wait);

}  // namespace corvane::actions
