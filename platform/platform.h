#pragma once
// The few things that differ between the systems Velmora runs on, one header a concern under
// platform/ over one source a system (posix_*.cpp, windows_*.cpp, chosen by CMake). Names are
// UTF-8 inside on every system; on Windows they go to the system through its wide API.

#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/copying.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mapping.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/processors.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "platform/wide.h"
