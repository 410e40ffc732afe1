#include "app/browser.h"

namespace app {

void register_browser_commands(Dispatcher&) {}

}  // namespace app
