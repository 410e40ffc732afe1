#pragma once

// The student application's debug log.
//
// Each call writes one line "<local RFC 3339 time> <event> <details>\n": first
// to standard error behind "[student-debug] ", then appended to
// <app_dir>/logs/student-debug.log (the folder is created when missing, the
// file opened and closed per line). Every failure of logging is ignored.
// Safe to call from any thread.

#include <string_view>

namespace edu {

void student_debug_log(std::string_view event, std::string_view details);

}  // namespace edu
