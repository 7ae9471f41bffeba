# One badge refresh tick of the extension over 10,000 remembered items:
# against the scripted bridge (the extension's own cost per item, beside the
# floor of the existence test it makes per item), and through the real bridge
# against vok-agent-sim on loopback.
vok_add_bench(bench_extension SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_extension.cpp
  LIBS vokfindersync_core vokfindersync_fakebridge vok_testing)
vok_add_bench(bench_extension_agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_extension_agent.cpp
  LIBS vokfindersync_core agent_bridge vok_testing NETNS)
target_compile_definitions(bench_extension_agent PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>")
add_dependencies(bench_extension_agent vok-agent-sim)
