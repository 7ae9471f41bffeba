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
  # A parameterised case is named by its instantiation's name generator, never
  # by the printed parameter, which can be a memory dump that changes from
  # build to build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endfunction()

# vok_thread_tests(NAME COUNT n FILTER pattern...) : the cases of the
# vok_add_gtest program NAME whose code runs on several threads; scripts/tsan.sh
# runs them under ThreadSanitizer. Each gtest filter pattern must match a case
# and together they must match at least n, so that a renamed case cannot drop
# out unseen.
function(vok_thread_tests name)
  if(NOT VOK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COUNT" "FILTER" ${ARGN})
  if(NOT T_COUNT OR NOT T_FILTER)
    message(FATAL_ERROR "vok_thread_tests(${name}) needs COUNT and FILTER")
  endif()
  list(JOIN T_FILTER ":" filter)
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set_property(GLOBAL APPEND PROPERTY VOK_THREAD_TESTS
    "${name}\t$<TARGET_FILE:${name}>\t${T_COUNT}\t${filter}\t${where}")
endfunction()

# Writes the declarations of vok_thread_tests to thread-tests.txt in the build
# tree for scripts/tsan.sh, one program a line: name, executable, count,
# filter, the file declaring them; tab-separated.
function(vok_write_thread_tests)
  get_property(lines GLOBAL PROPERTY VOK_THREAD_TESTS)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/thread-tests.txt CONTENT "${content}\n")
endfunction()

# vok_install_dirs(DIR...): the folders install rules write into, relative to
# the install prefix (or absolute). An install records which of them, and of
# their parents, it makes, so that the uninstall target removes those folders
# and no other (cmake/install_record.cmake). Declare every DESTINATION, and
# the subfolders an install(DIRECTORY) makes.
function(vok_install_dirs)
  set_property(GLOBAL APPEND PROPERTY VOK_INSTALL_DIRS ${ARGN})
endfunction()

# vok_python_env(TEST...): the tests find the Python package the whole-system
# tests share (testing/python/vok_e2e) on PYTHONPATH, and the build's version
# in VOK_VERSION. Call it in the folder that added the tests; their other
# ENVIRONMENT entries stay. No byte code is written into the source tree.
function(vok_python_env)
  foreach(t IN LISTS ARGN)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/testing/python"
                                               PYTHONDONTWRITEBYTECODE=1 "VOK_VERSION=${VOK_VERSION}")
  endforeach()
endfunction()
