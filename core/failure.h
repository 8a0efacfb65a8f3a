#pragma once
// A failure: what ends a batch and reaches the front end. Its message always names the file it
// happened to, in one shape, "PATH: what went wrong", so no front end shows a message without one.

#include <stdexcept>
#include <string>

namespace velmora {

class Failure : public std::runtime_error {
 public:
  Failure(const std::string& path, const std::string& what);
};

// Inside a catch block only: throws what is being handled again as a Failure. A Failure leaves
// as it is (it may name another file, such as an output); an allocation failure and any other
// exception leave as a Failure naming path.
[[noreturn]] void RethrowAsFailure(const std::string& path);

}  // namespace velmora
