# The package that find_package(live_suite CONFIG) finds after `cmake --install`: the platform
# and harness libraries with their headers, the suite's sources, and add_live_suite(), so a
# consumer builds a suite with its own two paths.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir "${CMAKE_INSTALL_DATADIR}/live_suite")
install(TARGETS live_suite_platform live_suite_harness EXPORT live_suite_targets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(DIRECTORY platform/include/ harness/include/ DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT live_suite_targets NAMESPACE live_suite::
  FILE live_suite_targets.cmake DESTINATION "${package_dir}/cmake")
install(DIRECTORY tests/ DESTINATION "${package_dir}/tests"
  FILES_MATCHING PATTERN "*.cpp" PATTERN "*.hpp" PATTERN "golden" EXCLUDE)
install(FILES cmake/LiveSuite.cmake cmake/paths_where_run.cmake cmake/discover_cases.cmake
  cmake/not_built.cmake DESTINATION "${package_dir}/cmake")

configure_package_config_file(cmake/live_suiteConfig.cmake.in
  "${PROJECT_BINARY_DIR}/live_suiteConfig.cmake" INSTALL_DESTINATION "${package_dir}/cmake")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/live_suiteConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/live_suiteConfig.cmake"
  "${PROJECT_BINARY_DIR}/live_suiteConfigVersion.cmake" DESTINATION "${package_dir}/cmake")
