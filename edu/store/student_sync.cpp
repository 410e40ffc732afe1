/*
 * Passes fresh records from the backend on to the store's replacing writers.
 */
#include "edu/store/student_sync.h"

#include "edu/store/storage.h"

namespace edu {

std::expected<void, std::string> cache_remote_classroom(const Classroom& classroom) {
    return replace_cached_classroom(classroom);
}

std::expected<void, std::string> save_remote_assignments(
    const std::vector<Assignment>& assignments) {
    for (const auto& assignment : assignments) {
        // Assignments replaced before the failing one stay replaced; nothing is rolled back.
        if (auto saved = replace_cached_assignment(assignment); !saved) return saved;
    }
    return {};
}

}  // namespace edu
