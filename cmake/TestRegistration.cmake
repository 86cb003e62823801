# What the test runs will see, checked when the tree is configured: a test program or a scenario
# that a moved folder, a renamed target or a wrong source list drops fails the configure step
# instead of vanishing from the runs unnoticed.
#  - Each test program (zev_test) is named *_tests, as scripts/run_shuffled.sh finds the programs
#    by that name and the ctest pass leaves their cases out, and has a *_test.cpp among its sources.
#  - Every tests/**/*_test.cpp is compiled into a test program.
#  - Every tests/system/*.sh is a registered scenario (zev_system_test), and every registered
#    scenario's script exists. A script the scenarios only source is named *_helpers.sh.

# Notes a test program's sources for the check; zev_test calls it.
function(zev_note_test_program name)
  if(NOT name MATCHES "_tests$")
    message(FATAL_ERROR "Test program ${name}: its name must end in _tests, or scripts/run_shuffled.sh "
                        "never runs it")
  endif()
  set(tests ${ARGN})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(NOT tests)
    message(FATAL_ERROR "Test program ${name} has no *_test.cpp among its sources: the folder they are "
                        "taken from is gone or holds none. Mend its registration, or remove it.")
  endif()
  foreach(test IN LISTS tests)
    cmake_path(ABSOLUTE_PATH test NORMALIZE)
    set_property(GLOBAL APPEND PROPERTY ZEV_TEST_PROGRAM_SOURCES ${test})
  endforeach()
endfunction()

# Notes tests that this build leaves out on purpose (a library that is not built for this
# width, and so neither its test program), so that the check below does not count them lost.
function(zev_note_tests_not_built)
  foreach(test IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH test NORMALIZE)
    set_property(GLOBAL APPEND PROPERTY ZEV_TEST_PROGRAM_SOURCES ${test})
  endforeach()
endfunction()

# zev_system_test(<name> <script> TIMEOUT <seconds> [ARGS ...]): the scenario System.<name>, the
# script tests/system/<script> run with bash and ARGS.
function(zev_system_test name script)
  cmake_parse_arguments(S "" "TIMEOUT" "ARGS" ${ARGN})
  set(path ${PROJECT_SOURCE_DIR}/tests/system/${script})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "Scenario System.${name}: its script tests/system/${script} does not exist")
  endif()
  add_test(NAME System.${name} COMMAND bash ${path} ${S_ARGS})
  set_tests_properties(System.${name} PROPERTIES TIMEOUT ${S_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY ZEV_SCENARIO_SCRIPTS ${path})
endfunction()

# Runs once the whole tree is configured; lists everything left out, then fails.
function(zev_check_test_registration)
  set(left_out)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
  get_property(compiled GLOBAL PROPERTY ZEV_TEST_PROGRAM_SOURCES)
  foreach(test IN LISTS tests)
    cmake_path(NORMAL_PATH test)
    if(NOT test IN_LIST compiled)
      cmake_path(RELATIVE_PATH test BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      list(APPEND left_out "  ${test}: in no test program")
    endif()
  endforeach()
  file(GLOB scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/system/*.sh)
  list(FILTER scripts EXCLUDE REGEX "_helpers\\.sh$")
  get_property(registered GLOBAL PROPERTY ZEV_SCENARIO_SCRIPTS)
  foreach(script IN LISTS scripts)
    if(NOT script IN_LIST registered)
      cmake_path(RELATIVE_PATH script BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      list(APPEND left_out "  ${script}: no scenario runs it (zev_system_test)")
    endif()
  endforeach()
  if(left_out)
    list(JOIN left_out "\n" lines)
    message(FATAL_ERROR "Tests that no run would see:\n${lines}\nA folder of tests or a target its "
                        "registration needs was moved or renamed, or the registration is missing "
                        "(tests/CMakeLists.txt). A script the scenarios only source is named *_helpers.sh.")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zev_check_test_registration)
