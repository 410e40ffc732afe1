#pragma once
// Bootstrap, joining and leaving classes, requests and annotation resolution.

#include "app/dispatcher.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_class_commands(Dispatcher& dispatcher);

}  // namespace app
