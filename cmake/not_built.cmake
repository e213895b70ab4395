# The placeholder test of a suite that was configured but not built yet: it fails, saying so.
message(FATAL_ERROR
  "The acceptance suite ${NAME} is not built yet, so its cases are not known to CTest. "
  "Build it first (cmake --build \"${BUILD_DIR}\"), then run ctest again.")
