#pragma once

// An environment variable set, or removed, for one scope; what it was before
// comes back when the scope ends.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace test_support {

class ScopedEnv {
  public:
    // `value` nullptr removes the variable for the scope.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { apply(old_ ? old_->c_str() : nullptr); }

  private:
    void apply(const char* value) const {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace test_support
