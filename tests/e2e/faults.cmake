# The agent fault matrix end to end: the real extension against vok-agent-sim
# switched into each fault at run time. The cases wait for real 10 s ticks
# (about half a minute each); one test runs them all at once, each in a
# network namespace of its own, so that the matrix costs half a minute
# however few cores there are (without namespaces, one after the other). One
# case alone:
#   PYTHONPATH=testing/python tests/e2e/netns-run.sh python3 tests/e2e/faults_extension.py EXT SIM CASE
find_package(Python3 COMPONENTS Interpreter REQUIRED)

vok_netns_test(faults.matrix TIMEOUT 900 OWN_NAMESPACES
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/faults_extension.py
          $<TARGET_FILE:VOKFinderSync> $<TARGET_FILE:vok-agent-sim> all)
if(VOK_SANITIZED)
  set_property(TEST faults.matrix APPEND PROPERTY ENVIRONMENT VOK_SANITIZED=1)
endif()
