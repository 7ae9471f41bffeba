# The file-manager hosts: an emblem answered from the host core's record
# beside a bare hash lookup, and the file manager's main-loop stall while the
# host serves a refresh of 10,000 items from the real extension and
# vok-agent-sim (prompt, and answering in 2.5 s), beside the same loop idle.
if(TARGET vokhost_core)
  vok_add_bench(bench_hosts SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_hosts.cpp LIBS vokhost_core)
  # Its own main: run with no argument, it measures both agents.
  vok_add_bench(bench_host_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_host_loop.cpp LIBS vokhost_core vok_testing NETNS)
  target_compile_definitions(bench_host_loop PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>"
                                                     VOK_FINDERSYNC="$<TARGET_FILE:VOKFinderSync>")
  add_dependencies(bench_host_loop vok-agent-sim VOKFinderSync)
endif()
# What a large open folder costs, from outside: the extension program, the
# host core and vok-agent-sim at 10,000 and 50,000 files; opening beside the
# bare exchanges, the idle refresh's exchanges and CPU a minute beside a bare
# exchange's CPU, and the resident size per remembered item.
if(TARGET vokhost_core)
  vok_add_bench(bench_scale SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_scale.cpp
    LIBS vokhost_core vokfindersync_agent_testing vok_testing NETNS)
  target_compile_definitions(bench_scale PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>"
                                                 VOK_FINDERSYNC="$<TARGET_FILE:VOKFinderSync>")
  add_dependencies(bench_scale vok-agent-sim VOKFinderSync)
endif()
