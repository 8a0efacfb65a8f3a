#pragma once
// A failure while a file is worked on (unreadable, damaged, no memory), thrown to the end of the
// file's work, where the batch makes it the file's error. It carries the file it happened to and
// what went wrong as two fields; Message() puts them together in the one shape users see,
// "PATH: what went wrong", so no front end shows a failure without its file.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/result.h"

namespace velmora {

class Failure : public std::runtime_error {
 public:
  // shortage: it came of the system running short of open files or memory.
  Failure(std::string path, std::string problem, bool shortage = false);
  // What a platform call said went wrong, as a failure.
  explicit Failure(const platform::Error& error)
      : Failure(error.path, error.what, error.shortage) {}

  // The file (or folder, or stream) it happened to.
  const std::string& path() const noexcept { return path_; }
  // What went wrong, without the path: "Cannot open file. No such file or directory".
  const std::string& problem() const noexcept { return problem_; }
  // "PATH: what went wrong"; what() gives the same, for code that knows only std::exception.
  std::string Message() const { return path_ + ": " + problem_; }
  // Whether the system ran short of open files or memory: the same may succeed once other work
  // has given back what it holds.
  bool shortage() const noexcept { return shortage_; }

 private:
  std::string path_;
  std::string problem_;
  bool shortage_ = false;
};

// Whether the exception ptr holds is a failure for want of open files or memory (a Failure that
// says so, or std::bad_alloc).
bool IsShortage(const std::exception_ptr& failure);

// The value of a platform call; its error is thrown as a Failure.
template <typename T>
T OrThrow(platform::Result<T> result) {
  if (!result) throw Failure(result.error());
  return *std::move(result);
}
inline void OrThrow(const platform::Result<void>& result) {
  if (!result) throw Failure(result.error());
}

// Inside a catch block only: throws what is being handled again as a Failure. A Failure leaves
// as it is (it may name another file, such as an output); an allocation failure and any other
// exception leave as a Failure naming path.
[[noreturn]] void RethrowAsFailure(const std::string& path);

}  // namespace velmora
