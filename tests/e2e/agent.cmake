# Whole-process tests of vok-agentctl against vok-agent-sim on the product's
# fixed port 27261, each in its own network namespace.
execute_process(COMMAND unshare -n true RESULT_VARIABLE _agent_no_netns OUTPUT_QUIET ERROR_QUIET)
foreach(t commands faults store)
  add_test(NAME e2e_agent_${t}
    COMMAND ${VOK_NETNS_RUN} bash ${CMAKE_CURRENT_SOURCE_DIR}/agent_${t}.sh
            $<TARGET_FILE:vok-agent-sim> $<TARGET_FILE:vok-agentctl>)
  set_tests_properties(e2e_agent_${t} PROPERTIES TIMEOUT 60)
  # Without namespaces every run shares 127.0.0.1:27261.
  if(_agent_no_netns)
    set_tests_properties(e2e_agent_${t} PROPERTIES RESOURCE_LOCK agent_port_27261)
  endif()
endforeach()
