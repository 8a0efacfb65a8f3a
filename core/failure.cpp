#include "core/failure.h"

#include <exception>
#include <new>
#include <utility>

namespace velmora {

Failure::Failure(std::string path, std::string problem, bool shortage)
    : std::runtime_error(path + ": " + problem),
      path_(std::move(path)),
      problem_(std::move(problem)),
      shortage_(shortage) {}

bool IsShortage(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    return f.shortage();
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {  // it only asks: whatever else the pointer holds is no shortage
    return false;
  }
}

void RethrowAsFailure(const std::string& path) {
  try {
    throw;
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(path, "Not enough memory.", true);
  } catch (const std::exception& e) {
    throw Failure(path, e.what());
  } catch (...) {  // what is no exception of the library's or ours still names the file
    throw Failure(path, "Unknown failure.");
  }
}

}  // namespace velmora
