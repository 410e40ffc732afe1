#pragma once
// Session commands: load, start, close and refresh of an assignment.

#include "app/dispatcher.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_session_commands(Dispatcher& dispatcher);

}  // namespace app
