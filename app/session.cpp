#include "app/session.h"

namespace app {

void register_session_commands(Dispatcher&) {}

}  // namespace app
