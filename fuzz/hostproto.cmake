# Fuzz targets of the host protocol: each end's decoder. What the extension
# reads from its host, and what a file manager's host core reads from the
# extension (with the record it keeps), each with the line framing.
vok_add_fuzzer(fuzz_hostproto_host_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hostproto_host_calls.cpp LIBS hostproto)
vok_add_fuzzer(fuzz_hostproto_extension_messages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hostproto_extension_messages.cpp LIBS hostproto)
