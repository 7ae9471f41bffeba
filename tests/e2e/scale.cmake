# Scale of the badge refresh against vok-agent-sim (scale_refresh.cpp). The
# suite runs a small version; the full one (10,000 items, 30 ticks, about a
# minute) is run by hand, see docs/performance.md:
#   tests/e2e/netns-run.sh build/tests/e2e/vok-scale-refresh
# The simulator takes a port of the system's choosing, but the run's many
# short connections are counted with nothing else on its loopback.
add_executable(vok-scale-refresh ${CMAKE_CURRENT_LIST_DIR}/scale_refresh.cpp)
target_link_libraries(vok-scale-refresh PRIVATE vokfindersync_agent_testing)
target_compile_definitions(vok-scale-refresh PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>")
add_dependencies(vok-scale-refresh vok-agent-sim)

vok_netns_test(scale.refresh_2000_items_4_ticks TIMEOUT 300
  COMMAND $<TARGET_FILE:vok-scale-refresh> --items 2000 --ticks 4)
