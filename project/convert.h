#pragma once
// Conversion of project files (.npj plain, .npz packed): unpack, repair the text, parse it, rename
// the mission, check and replace the type ids, and save in the input's own container kind.

#include <string>

#include "core/batch_context.h"
#include "core/byte_buffer.h"

namespace velmora {

// Converts the project at path: reads it through ctx.files and hands it to the conversion below.
void ConvertProject(BatchContext& ctx, const std::string& path);

// The whole conversion of a project held in memory; path is used in messages and to name the
// output. Refusals are shown through ctx.ui. Damaged packed data and failed writes throw Failure;
// an element whose text is asked for while it holds other content throws XmlContentError, which
// the batch turns into a Failure naming path.
void ConvertProjectBytes(BatchContext& ctx, const std::string& path, ByteBuffer bytes);

}  // namespace velmora
