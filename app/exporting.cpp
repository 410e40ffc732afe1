#include "app/exporting.h"

namespace app {

void register_exporting_commands(Dispatcher&) {}

}  // namespace app
