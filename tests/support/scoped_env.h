#pragma once
// An environment variable set (or unset) for one scope, its old value put
// back at the end.

#include <optional>
#include <string>

namespace testutil {

class ScopedEnv {
public:
    // `value` nullptr: the variable is unset for the scope.
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testutil
