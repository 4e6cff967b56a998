# kv_add_test(name SOURCES a_test.cc ... LIBS lib ...)
# One GoogleTest executable per test file group, registered with CTest.
#
# The programs' console output is compared byte for byte, in code page
# 437, whatever the locale of the shell that runs ctest.
#
# With the tests off (BUILD_TESTING) the name stands for an empty program
# that is never built, so that the lines giving a test its definitions and
# dependencies need no guard of their own.
function(kv_add_test name)
  if(NOT BUILD_TESTING)
    add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/no_test.cc)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "KV_BIN=${CMAKE_BINARY_DIR}/bin"
                                  ENVIRONMENT_MODIFICATION "KORVANE_CONSOLE=set:cp437"
                       DISCOVERY_TIMEOUT 30)
endfunction()
