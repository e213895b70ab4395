# Writes one CTest test per case that `SUITE --list --format terse` names, each run alone, named
# NAME/<case> and labelled `acceptance`. Called after every build of the suite with SUITE, NAME,
# OUTPUT and TIME_LIMIT set, and EMULATOR (a list, maybe empty) to start the suite with.
execute_process(
  COMMAND ${EMULATOR} "${SUITE}" --list --format terse
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${SUITE} failed with status ${status}")
endif()

set(command "")
foreach(part IN LISTS EMULATOR ITEMS "${SUITE}")
  string(APPEND command "[=[${part}]=] ")
endforeach()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+): test\r?$")
    set(test "${NAME}/${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[${test}]=] ${command}--exact [=[${CMAKE_MATCH_1}]=] --timeout ${TIME_LIMIT})\n"
      "set_tests_properties([=[${test}]=] PROPERTIES LABELS acceptance)\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
