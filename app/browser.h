#pragma once
// Study-browser commands.

#include "app/dispatcher.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_browser_commands(Dispatcher& dispatcher);

}  // namespace app
