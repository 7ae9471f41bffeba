# One agent exchange next to the raw loopback floor, and the context alone.
vok_add_bench(bench_agent
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_agent.cpp
  LIBS agent agent_testing NETNS)
