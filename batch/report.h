#pragma once
// Where a batch's report may go. Every front end writes it the same way: whole, then given its
// name in place of whatever had that name, which must never be a file the batch needs.

#include <string>
#include <vector>

namespace velmora {

// Why the report must not be written at report (its links followed already): a map of the batch,
// a side file of one or a file the batch wrote would be lost, and a device or a pipe replaced by
// a plain file. Empty when it may.
std::string ReportClash(const std::string& report, const std::vector<std::string>& maps,
                        const std::vector<std::string>& written);

// Writes text as the report at path, through its links to the file they name, unless ReportClash
// says it must not go there; throws Failure naming path ("Cannot create file. <why>") then, or
// when it cannot be written.
void WriteReport(const std::string& path, const std::string& text,
                 const std::vector<std::string>& maps, const std::vector<std::string>& written);

}  // namespace velmora
