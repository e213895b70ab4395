# Writes one CTest test per case that `SUITE --list --format terse` names, each run alone.
# Called after every build of the suite with SUITE, OUTPUT and TIME_LIMIT set.
execute_process(
  COMMAND "${SUITE}" --list --format terse
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${SUITE} failed with status ${status}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+): test\r?$")
    set(name "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[live/${name}]=] [=[${SUITE}]=] --exact [=[${name}]=] --timeout ${TIME_LIMIT})\n"
      "set_tests_properties([=[live/${name}]=] PROPERTIES LABELS acceptance)\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
