# Shared helpers for the per-directory CMakeLists.

# vok_add_gtest(NAME SOURCES... [LIBS ...] [INCLUDES dir...] [DEFINES def...]) :
# one GoogleTest executable, registered test by test with gtest_discover_tests.
# Nothing without VOK_TESTS.
function(vok_add_gtest name)
  if(NOT VOK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
