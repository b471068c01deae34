#pragma once
// Sets an environment variable for one scope and puts the old value back. The program reads
// its configuration from the environment at every use, so this is how a test points it at
// a loopback server. Set it before starting work that reads the environment on other threads.
#include <cstdlib>
#include <optional>
#include <string>

namespace lumivane::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lumivane::testing
