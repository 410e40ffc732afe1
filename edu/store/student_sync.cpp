#include "edu/store/student_sync.h"

#include "edu/store/storage.h"

namespace edu {

std::expected<void, std::string> cache_remote_classroom(const Classroom& classroom) {
    if (auto deleted = delete_cached_classroom_by_id(classroom.id); !deleted) return deleted;
    return save_classroom(student_classrooms_dir() / classroom_file_name(classroom), classroom);
}

std::expected<void, std::string> save_remote_assignments(
    const std::vector<Assignment>& assignments) {
    for (const auto& assignment : assignments) {
        if (auto deleted = delete_student_assignment_metadata_by_id(assignment.id); !deleted)
            return deleted;
        auto saved = save_assignment(student_assignments_dir() / assignment_file_name(assignment),
                                     assignment);
        if (!saved) return saved;
    }
    return {};
}

}  // namespace edu
