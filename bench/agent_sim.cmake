# The simulator's own costs beside their floors: one exchange with
# vok-agent-sim against the same exchange with a minimal peer; an on-demand
# backup against appending and syncing its line, round after round as the
# store grows; the worst requests its bounds let through against a plain one
# of the same size; the largest browse against reading the same folder.
vok_add_bench(bench_agent_sim SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_agent_sim.cpp
  LIBS vok_agent_sim_lib agent_testing vok_testing)
target_compile_definitions(bench_agent_sim PRIVATE VOK_AGENT_SIM="$<TARGET_FILE:vok-agent-sim>")
add_dependencies(bench_agent_sim vok-agent-sim)
