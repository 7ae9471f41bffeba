# Whole-system tests of the extension: the real programs, the agent simulator
# on the fixed port, one private network namespace per test so they run in
# parallel. Some wait for the extension's real 10 s ticks.
if(NOT TARGET VOKFinderSync)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)

foreach(case installed_bundle build_tree)
  add_test(NAME system.install_${case}
           COMMAND ${VOK_INSTALL_SANDBOX} ${VOK_NETNS_RUN} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/system_install.py
                   ${CMAKE_BINARY_DIR} $<TARGET_FILE:VOKFinderSync> ${case})
  # The install puts the file-manager modules in their system folders: in a
  # sandbox (hosts/) where there are any.
  set_tests_properties(system.install_${case} PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
endforeach()

if(NOT (TARGET vok-agent-sim AND TARGET vok-finder))
  return()
endif()

# Without namespaces every test would want 127.0.0.1:27261 for itself.
execute_process(COMMAND unshare -n true RESULT_VARIABLE _vok_no_netns OUTPUT_QUIET ERROR_QUIET)
set(_vok_port_lock "")
if(NOT _vok_no_netns EQUAL 0)
  set(_vok_port_lock RESOURCE_LOCK port27261)
endif()

foreach(case
    agent_down_at_start
    agent_comes_back
    agent_goes_away
    badges_return_with_the_agent
    modified_badge_within_one_refresh
    check_protection_alert
    menu_with_a_stalled_agent
    host_sends_garbage
    host_vanishes)
  add_test(NAME system.${case}
           COMMAND ${VOK_NETNS_RUN} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/system_extension.py
                   $<TARGET_FILE:VOKFinderSync> $<TARGET_FILE:vok-agent-sim> $<TARGET_FILE:vok-finder> ${case})
  set_tests_properties(system.${case} PROPERTIES TIMEOUT 120 ${_vok_port_lock})
endforeach()

add_test(NAME system.demo COMMAND ${VOK_NETNS_RUN} ${CMAKE_CURRENT_LIST_DIR}/system_demo.sh ${CMAKE_BINARY_DIR})
set_tests_properties(system.demo PROPERTIES TIMEOUT 120 ${_vok_port_lock})
if(_vok_no_netns EQUAL 0)
  add_test(NAME system.demo_port_busy
           COMMAND ${VOK_NETNS_RUN} ${CMAKE_CURRENT_LIST_DIR}/system_demo.sh ${CMAKE_BINARY_DIR} busy)
  set_tests_properties(system.demo_port_busy PROPERTIES TIMEOUT 120)
endif()
