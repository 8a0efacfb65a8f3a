#include "core/failure.h"

#include <exception>
#include <new>
#include <utility>

namespace velmora {

Failure::Failure(std::string path, std::string problem)
    : std::runtime_error(path + ": " + problem),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

void RethrowAsFailure(const std::string& path) {
  try {
    throw;
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(path, "Not enough memory.");
  } catch (const std::exception& e) {
    throw Failure(path, e.what());
  } catch (...) {  // what is no exception of the library's or ours still names the file
    throw Failure(path, "Unknown failure.");
  }
}

}  // namespace velmora
