# The extension's own cost against the scripted bridge: a refresh tick
# (whole and as the timer runs it) beside the existence test it makes per
# item, and registering 10,000 against 50,000 items through the host
# protocol. Against vok-agent-sim through the real bridge: the tick beside
# the same exchanges made raw, the host's waits during a tick (also against
# an agent answering in 2.5 s), and registering 10,000 against 50,000 items.
vok_add_bench(bench_extension SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_extension.cpp
  LIBS vokfindersync_core vokfindersync_fakebridge vok_testing)
vok_add_bench(bench_extension_agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_extension_agent.cpp
  LIBS vokfindersync_agent_testing NETNS)
target_compile_definitions(bench_extension_agent PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>")
add_dependencies(bench_extension_agent vok-agent-sim)
