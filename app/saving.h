#pragma once
// Saving and live publishing of the student's document.

#include "app/dispatcher.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_saving_commands(Dispatcher& dispatcher);

}  // namespace app
