# The version has one home: project() in the top-level CMakeLists.txt. Everything else reads it
# from the files made here, in ${VELMORA_GENERATED_DIR}:
#   velmora_version.h   VELMORA_VERSION_MAJOR/_MINOR/_PATCH and VELMORA_VERSION_TEXT ("0.2.0"),
#                       for C++ and for the Windows resource scripts
#   velmora.manifest    the Windows programs' manifest, carrying the version
#   velmora_commit.h    VELMORA_BUILD_TEXT, "0.2.0 (3fa2c1d)": the version and the commit the
#                       build is made from; written again on every build (target velmora_commit),
#                       and only touched when it changed
set(VELMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora_version.h.in
  ${VELMORA_GENERATED_DIR}/velmora_version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/win/velmora.manifest.in
  ${VELMORA_GENERATED_DIR}/velmora.manifest @ONLY)

add_custom_target(velmora_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${VELMORA_GENERATED_DIR}/velmora_commit.h
          -P ${PROJECT_SOURCE_DIR}/cmake/write_commit.cmake
  BYPRODUCTS ${VELMORA_GENERATED_DIR}/velmora_commit.h
  VERBATIM)
