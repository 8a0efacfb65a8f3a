#pragma once
// The few things that differ between the systems Velmora runs on, one header a concern under
// core/platform/ over one source a system (posix_*.cpp, windows_*.cpp, chosen by CMake). Names are
// 8-bit bytes throughout: on Windows they go to the ANSI API as they are.

#include "core/platform/arguments.h"
#include "core/platform/console.h"
#include "core/platform/copying.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/platform/mapping.h"
#include "core/platform/memory.h"
#include "core/platform/names.h"
#include "core/platform/processors.h"
#include "core/platform/settings.h"
#include "core/platform/signals.h"
#include "core/platform/threads.h"
#include "core/platform/wide.h"
