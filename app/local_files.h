#pragma once

// The application's own files at start-up.

namespace app {

// Run once before the application starts: creates the application's folders
// (a failure is left for the commands that need them to report), sends the
// warnings of file writes to the debug log, and removes the temporary files that
// writes cut short by a crash left in the application's folders and the key folder.
void prepare_local_files();

}  // namespace app
