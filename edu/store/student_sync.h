#pragma once

// Replacing cached classrooms and assignments with fresh copies from the
// backend, leaving exactly one file per id named after the record's current
// name fields.

#include <expected>
#include <string>
#include <vector>

#include "edu/records/records.h"

namespace edu {

// Saves the classroom under classroom_file_name, then removes its cached copies
// under earlier names. When a cached file cannot be read nothing is written.
std::expected<void, std::string> cache_remote_classroom(const Classroom& classroom);

// For each assignment in order: saves it under assignment_file_name, then
// removes the cached copies of its id under earlier names (the document stays).
// Stops at the first failure. An empty list touches nothing.
std::expected<void, std::string> save_remote_assignments(
    const std::vector<Assignment>& assignments);

}  // namespace edu
