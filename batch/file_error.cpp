#include "batch/file_error.h"

#include <exception>

namespace velmora {

FileError CurrentFailure() {
  try {
    throw;
  } catch (const Failure& failure) {
    return FailedWith(failure);
  } catch (const std::exception& e) {
    return FileError{FileError::Kind::Failed, std::string(), e.what()};
  } catch (...) {  // what is no exception of the library's or ours still ends the batch, unsaid
    return FileError{FileError::Kind::Failed, std::string(), std::string()};
  }
}

}  // namespace velmora
