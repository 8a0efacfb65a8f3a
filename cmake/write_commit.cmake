# cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P write_commit.cmake
# Writes OUTPUT defining VELMORA_BUILD_TEXT, "VERSION (COMMIT)", COMMIT being the short hash of the commit SOURCE_DIR is checked out
# at, followed by ", modified" when tracked files differ from it; "commit unknown" when SOURCE_DIR is
# not a git work tree of its own (an unpacked source archive) or git is missing. OUTPUT is left alone
# when it would not change, so nothing is rebuilt for it.
set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top_status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
      OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(commit "")
    else()
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} diff --quiet HEAD --
        RESULT_VARIABLE changed ERROR_QUIET)
      if(NOT changed EQUAL 0)
        string(APPEND commit ", modified")
      endif()
    endif()
  endif()
endif()
if(commit STREQUAL "")
  set(commit "commit unknown")
endif()
set(text "/* Made on every build by cmake/write_commit.cmake. */\n#pragma once\n#define VELMORA_BUILD_TEXT \"${VERSION} (${commit})\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
