#pragma once
// An environment variable set (or, given no value, unset) for as long as the object lives, then put back as
// it was: to its old value, or unset when it had none (an empty value is not the same as none: DISPLAY=""
// names a display).
#include <cstdlib>
#include <optional>
#include <string>

class ScopedVariable {
public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  const char* name;
  std::optional<std::string> saved;
};
