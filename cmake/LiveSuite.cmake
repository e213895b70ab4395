# add_live_suite(<name> [TOOL <target-or-path>] [PROJECT_ROOT <dir>] [NO_TESTS])
#
# Builds the acceptance suite of `kiv live` as the executable <name>.
#   TOOL          the kiv the suite runs unless KIV_BINARY says otherwise: a target of this build
#                 (its file; it is built before the suite) or a path (relative to the current
#                 binary directory). Default: the target `kiv`.
#   PROJECT_ROOT  the directory that holds tests/golden/live. Default: the top-level project's
#                 source directory.
#   NO_TESTS      no CTest tests. Otherwise, unless BUILD_TESTING is off, each case becomes the test
#                 <name>/<case>, labelled `acceptance`, found by listing the cases after every
#                 build of the suite; before the first build a placeholder test says to build.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/paths_where_run.cmake")

if(NOT DEFINED LIVE_SUITE_UNITY_BUILD)
  set(LIVE_SUITE_UNITY_BUILD ON)
endif()

function(add_live_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TESTS" "TOOL;PROJECT_ROOT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_live_suite(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TOOL)
    if(NOT TARGET kiv)
      message(FATAL_ERROR "add_live_suite(${name}): no TOOL given and no target named kiv")
    endif()
    set(arg_TOOL kiv)
  endif()
  if(NOT arg_PROJECT_ROOT)
    set(arg_PROJECT_ROOT "${CMAKE_SOURCE_DIR}")
  endif()
  get_filename_component(project_root "${arg_PROJECT_ROOT}" ABSOLUTE
    BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(TARGET "${arg_TOOL}")
    program_where_run(default_tool "${arg_TOOL}")
  else()
    get_filename_component(tool "${arg_TOOL}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    path_where_run(default_tool "${tool}")
  endif()

  get_filename_component(sources "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests" ABSOLUTE)
  _live_suite_write_paths(${name} "${project_root}" "${default_tool}" generated)
  add_library(${name}_fixtures STATIC
    "${sources}/agent_registry.cpp"
    "${sources}/golden_files.cpp"
    "${sources}/json_reading.cpp"
    "${sources}/sandbox_home.cpp"
    "${sources}/tool_run.cpp"
  )
  target_include_directories(${name}_fixtures PUBLIC "${sources}" PRIVATE "${generated}")
  target_link_libraries(${name}_fixtures
    PUBLIC live_suite::platform live_suite::harness nlohmann_json::nlohmann_json)
  target_compile_features(${name}_fixtures PUBLIC cxx_std_20)

  add_executable(${name}
    "${sources}/main.cpp"
    "${sources}/live_cases.cpp"
    "${sources}/agent_cases.cpp"
  )
  target_link_libraries(${name} PRIVATE ${name}_fixtures)
  set_target_properties(${name} ${name}_fixtures PROPERTIES UNITY_BUILD ${LIVE_SUITE_UNITY_BUILD})
  _live_suite_shorten_source_positions(${name} "${sources}" "${project_root}")
  # Binding libstdc++ at start-up was half the cost of a bare start; the suite starts on every
  # change of kiv.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(TARGET "${arg_TOOL}")
    add_dependencies(${name} "${arg_TOOL}")
  endif()
  # A project whose BUILD_TESTING is off wants no tests; one that merely called enable_testing()
  # has no BUILD_TESTING at all.
  if(NOT arg_NO_TESTS AND (BUILD_TESTING OR NOT DEFINED BUILD_TESTING))
    _live_suite_add_tests(${name})
  endif()
endfunction()

# The two paths fixed when the suite is built, as the header build_paths.hpp in `out_dir`.
function(_live_suite_write_paths name project_root default_tool out_dir)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_generated")
  path_where_run(project_root "${project_root}")
  file(GENERATE OUTPUT "${dir}/build_paths.hpp" CONTENT
"#pragma once
// Fixed when the suite is built.
namespace build_paths {
inline constexpr const char* project_root = R\"__(${project_root})__\";
inline constexpr const char* default_tool = R\"__(${default_tool})__\";
}
")
  set(${out_dir} "${dir}" PARENT_SCOPE)
endfunction()

# Source positions and failure locations are shown relative to the project root when the suite's
# sources lie below it, else relative to the suite's own directory ("tests/...").
function(_live_suite_shorten_source_positions name sources project_root)
  if(MSVC)
    return()
  endif()
  get_filename_component(shown_from "${sources}" DIRECTORY)
  string(FIND "${sources}/" "${project_root}/" at)
  if(at EQUAL 0)
    set(shown_from "${project_root}")
  endif()
  foreach(part ${name} ${name}_fixtures)
    target_compile_options(${part} PRIVATE "-fmacro-prefix-map=${shown_from}/=")
  endforeach()
endfunction()

function(_live_suite_add_tests name)
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake")
  set(helpers "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "SUITE=$<TARGET_FILE:${name}>" -D "NAME=${name}"
            -D "EMULATOR=${emulator}" -D "OUTPUT=${cases_file}" -D TIME_LIMIT=300
            -P "${helpers}/discover_cases.cmake"
    BYPRODUCTS "${cases_file}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [=[${cases_file}]=])\n"
    "  include([=[${cases_file}]=])\n"
    "else()\n"
    "  add_test([=[${name}/NOT_BUILT]=] [=[${CMAKE_COMMAND}]=] -D [=[NAME=${name}]=]"
    " -D [=[BUILD_DIR=${CMAKE_BINARY_DIR}]=] -P [=[${helpers}/not_built.cmake]=])\n"
    "  set_tests_properties([=[${name}/NOT_BUILT]=] PROPERTIES LABELS acceptance)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
