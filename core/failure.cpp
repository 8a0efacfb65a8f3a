#include "core/failure.h"

#include <exception>
#include <new>

namespace velmora {

Failure::Failure(const std::string& path, const std::string& what)
    : std::runtime_error(path + ": " + what) {}

void RethrowAsFailure(const std::string& path) {
  try {
    throw;
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(path, "Not enough memory.");
  } catch (const std::exception& e) {
    throw Failure(path, e.what());
  } catch (...) {
    throw Failure(path, "Unknown failure.");
  }
}

}  // namespace velmora
