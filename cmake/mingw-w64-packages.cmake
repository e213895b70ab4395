# Provides nlohmann_json and GTest to a MinGW-w64 cross build from Debian's host packages:
# the header-only JSON library as it is, GoogleTest built from /usr/src/googletest.
# A package that the cross environment has itself is left alone.

set(_redirects "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}")

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND AND EXISTS /usr/include/nlohmann/json.hpp)
  # Only the library's own directory is exposed: /usr/include holds the build machine's C headers.
  set(_json_include "${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include")
  file(MAKE_DIRECTORY "${_json_include}")
  file(CREATE_LINK /usr/include/nlohmann "${_json_include}/nlohmann" SYMBOLIC)
  file(WRITE "${_redirects}/nlohmann_json-config.cmake"
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${_json_include}\")
endif()
")
  file(WRITE "${_redirects}/nlohmann_json-config-version.cmake"
    "include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)\n")
endif()

# Only the suite's own self-tests use GoogleTest; a project that embeds the suite gets none.
find_package(GTest QUIET)
if(PROJECT_IS_TOP_LEVEL AND NOT GTest_FOUND AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL)
  # The targets GTest::gtest, GTest::gtest_main and GTest::gmock exist now; find_package only
  # has to succeed.
  file(WRITE "${_redirects}/gtest-config.cmake" "")
endif()
