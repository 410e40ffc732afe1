#include "app/saving.h"

namespace app {

void register_saving_commands(Dispatcher&) {}

}  // namespace app
