#include "app/input.h"

#include "edu/records/enforcement.h"
#include "edu/store/storage.h"
#include "support/time.h"

namespace app {

std::string current_input_status() { return "Software input blocking unavailable"; }

bool check_input_allowed(const CheckInputAllowedRequest& request) {
    if (environment_integrity_problem()) return false;
    auto assignment = edu::find_assignment(request.assignment_id);
    if (!assignment) return false;
    const support::OffsetDateTime now = support::now_local();
    return edu::editing_allowed(*assignment, now, request.student_name, request.focused);
}

std::optional<std::string> environment_integrity_problem() { return std::nullopt; }

}  // namespace app
