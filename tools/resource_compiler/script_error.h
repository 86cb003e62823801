// A fault in a resource script, reported with the file and line where it is.
#pragma once
#include <stdexcept>
#include <string>

namespace rc {

struct SourcePlace {
  std::string File;
  int Line = 0;
};

class ScriptError : public std::runtime_error {
 public:
  ScriptError(const SourcePlace& Place, const std::string& Message)
      : std::runtime_error(Place.File + "(" + std::to_string(Place.Line) + "): error: " + Message), Place_(Place) {}
  const SourcePlace& Place() const { return Place_; }

 private:
  SourcePlace Place_;
};

}  // namespace rc
