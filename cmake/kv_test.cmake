# kv_add_test(name SOURCES a_test.cc ... LIBS lib ...)
# One GoogleTest executable per test file group, registered with CTest.
function(kv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "KV_BIN=${CMAKE_BINARY_DIR}/bin"
                       DISCOVERY_TIMEOUT 30)
endfunction()
