# Whole-process tests of vok-agentctl against vok-agent-sim on the product's
# fixed port 27261, each in its own network namespace. Each starts dozens of
# processes: on a busy machine, under a sanitizer, that takes minutes.
foreach(t commands faults store ops)
  vok_netns_test(e2e_agent_${t} TIMEOUT 300
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/agent_${t}.sh $<TARGET_FILE:vok-agent-sim> $<TARGET_FILE:vok-agentctl>)
endforeach()

# The simulator against a flood of connections, slow senders, large requests
# and a stop in the middle of them.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
vok_netns_test(e2e_agent_flood TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/agent_flood.py $<TARGET_FILE:vok-agent-sim>)
if(VOK_SANITIZED)
  set_property(TEST e2e_agent_flood APPEND PROPERTY ENVIRONMENT VOK_SANITIZED=1)
endif()
