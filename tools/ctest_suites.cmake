# Registers one CTest entry per GoogleTest suite of a test program: run after the
# program is linked, with EXE (the program) and OUT (the file CTest includes).
# A suite shares one process, so the sanitizer runtime starts once per suite
# instead of once per test.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${status}")
endif()
# A test's parameter text may hold brackets or semicolons, which would join the
# lines after it into one list element and lose their suites.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
foreach(line IN LISTS lines)
  # Suite lines start in column 0 and end with '.', maybe followed by a comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND body "add_test([=[${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
    # The suites that play the game run longest: a run with no times of an
    # earlier one (a fresh clone's) starts them first, so none is left alone at the end.
    if(suite MATCHES "^(Vimble|Xvfb|WholeGame)")
      string(APPEND body "set_tests_properties([=[${suite}]=] PROPERTIES COST 1000)\n")
    endif()
    # The GL device's own suites run again with its work on the calling thread.
    if(suite MATCHES "^DeviceGL")
      string(APPEND body "add_test([=[${suite}.OneThread]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
      string(APPEND body "set_tests_properties([=[${suite}.OneThread]=] PROPERTIES ENVIRONMENT VIMBLE_RENDER_THREAD=0)\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}.new" "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
