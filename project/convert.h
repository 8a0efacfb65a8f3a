#pragma once
// Conversion of project files (.npj plain, .npz packed): unpack, repair the text, parse it, rename
// the mission, check and replace the type ids, and save in the input's own container kind.

#include <string>

#include "core/byte_buffer.h"
#include "core/conversion.h"

namespace velmora {

// Converts the project input reads: reads it whole and hands it to the conversion below.
Conversion ConvertProject(InputReader& input, const ReplaceTables& tables);

// The whole conversion of a project held in memory; path is used in messages. Refusals are notes
// in the value. Damaged packed data throws Failure; an element whose text is asked for while it
// holds other content throws XmlContentError, which the batch turns into a Failure naming path.
// threads: as InputReader::threads.
Conversion ConvertProjectBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, ThreadShare threads = ThreadShare());

}  // namespace velmora
