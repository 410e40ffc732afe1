#pragma once

// How the process's heap gives memory back to the system.

namespace support {

// Keeps freed memory in the heap for the allocations that follow instead of giving it back
// to the system at once. Saving or loading a large document allocates and frees several
// megabytes; memory taken afresh from the system costs a page fault for every 4 KiB page
// touched, and on a virtual machine a page fault is dear (about 25 microseconds a page was
// measured on the development machines under load), so that a 2.4 MB document spent more on
// page faults than on its own work. With this, blocks up to 32 MiB come from the heap and up to
// 64 MiB of free heap stays for reuse. Called once, at the start of main, before any thread.
void keep_freed_memory_for_reuse();

}  // namespace support
