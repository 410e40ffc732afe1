#include "app/classes.h"

namespace app {

void register_class_commands(Dispatcher&) {}

}  // namespace app
