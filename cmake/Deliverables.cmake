# Output naming of the system's deliverables: Windows file names, ELF contents.
# All binaries land in one folder so that drivers find each other as the loader expects.
set(ZEV_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZEV_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ZEV_BIN_DIR})
set(CMAKE_BUILD_RPATH "$ORIGIN")

# zev_deliverable_version(<target>): the system's version resource in a program or library
# (platform/version; GetFileVersionInfoA reads it).
function(zev_deliverable_version target)
  target_link_libraries(${target} PRIVATE version_resource)
endfunction()

# zev_driver(<name> SOURCES ... LINKS ...): a kernel driver, <name>.sys, with the version resource.
function(zev_driver name)
  cmake_parse_arguments(D "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} SHARED ${D_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".sys" OUTPUT_NAME ${name})
  target_link_libraries(${name} PUBLIC ntoskrnl ${D_LINKS})
  zev_deliverable_version(${name})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# zev_test(<name> SOURCES ... LINKS ...): one GoogleTest executable registered with ctest.
# Its tests are listed when ctest runs, not by the build: a build runs none of the programs it
# makes, so a build for another width (or under an emulator) never waits on one. They carry the
# label "gtest", so that a run that already ran the programs whole (scripts/run_shuffled.sh) can
# leave them out (ctest -LE gtest). Its name and sources are checked (cmake/TestRegistration.cmake).
function(zev_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  zev_note_test_program(${name} ${T_SOURCES})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS gtest)
  # Its Stress suites (files named *_stress_test.cpp) also build alone as <name>_stress, with the
  # program's other sources, settings and dependencies, for the optimised pass
  # (stress_test_programs, made in tests/, and scripts/test_optimised.sh): the other tests' files
  # would cost most of that build. Nothing else builds it, and ctest does not list it.
  set(stress ${T_SOURCES})
  list(FILTER stress INCLUDE REGEX "_stress_test\\.cpp$")
  if(stress)
    set(support ${T_SOURCES})
    list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
    add_executable(${name}_stress EXCLUDE_FROM_ALL ${stress} ${support})
    target_link_libraries(${name}_stress PRIVATE ${T_LINKS} GTest::gtest_main)
    target_include_directories(${name}_stress PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name}_stress PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    add_dependencies(stress_test_programs ${name}_stress)
    # The program's dependencies are added after this call; a deferred call's arguments are
    # read when it runs, so the names go in through EVAL now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL zev_copy_dependencies [[${name}]] [[${name}_stress]])")
  endif()
endfunction()

function(zev_copy_dependencies from to)
  get_target_property(dependencies ${from} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${to} ${dependencies})
  endif()
endfunction()
