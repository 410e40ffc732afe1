#pragma once
// Reference PDFs and the Word export.

#include "app/dispatcher.h"

namespace app {

// Adds this group's commands to the dispatcher.
void register_exporting_commands(Dispatcher& dispatcher);

}  // namespace app
