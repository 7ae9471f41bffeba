# Whole-system tests of the extension: the real programs, the agent simulator
# on the fixed port, one private network namespace per test so they run in
# parallel. Some wait for the extension's real 10 s ticks.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

foreach(case installed_bundle build_tree)
  vok_netns_test(system.install_${case} TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/system_install.py
            ${CMAKE_BINARY_DIR} $<TARGET_FILE:VOKFinderSync> ${VOK_VERSION} ${case})
  if(VOK_SANITIZED)
    set_property(TEST system.install_${case} APPEND PROPERTY ENVIRONMENT VOK_SANITIZED=1)
  endif()
endforeach()

foreach(case
    agent_down_at_start
    agent_comes_back
    agent_goes_away
    badges_return_with_the_agent
    modified_badge_within_one_refresh
    check_protection_alert
    menu_with_a_stalled_agent
    host_sends_garbage
    host_vanishes
    host_vanishes_mid_exchange)
  vok_netns_test(system.${case} TIMEOUT 120
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/system_extension.py
            $<TARGET_FILE:VOKFinderSync> $<TARGET_FILE:vok-agent-sim> $<TARGET_FILE:vok-finder> ${case})
endforeach()

vok_netns_test(system.demo TIMEOUT 120 COMMAND ${CMAKE_CURRENT_LIST_DIR}/system_demo.sh ${CMAKE_BINARY_DIR})
# The demo moving aside from a busy port needs a namespace to move into.
if(VOK_NETNS_PRIVATE)
  vok_netns_test(system.demo_port_busy TIMEOUT 120
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/system_demo.sh ${CMAKE_BINARY_DIR} busy)
endif()
