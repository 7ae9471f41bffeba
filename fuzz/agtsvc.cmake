# Any bytes as a response to any operation of the agent service.
vok_add_fuzzer(fuzz_agtsvc_response
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_agtsvc_response.cpp
  LIBS agtsvc)
