# Whole-process tests of vok-agentctl against vok-agent-sim on the product's
# fixed port 27261, each in its own network namespace.
foreach(t commands faults store)
  vok_netns_test(e2e_agent_${t} TIMEOUT 60
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/agent_${t}.sh $<TARGET_FILE:vok-agent-sim> $<TARGET_FILE:vok-agentctl>)
endforeach()
