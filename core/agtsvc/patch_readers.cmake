# Applied to soapcpp2's soapC.cpp after every generation:
#   cmake -DSOURCE=<gen>/soapC.cpp -P patch_readers.cmake
# A structure's reader begins its element with no XML type, so the runtime
# examines no xsi:type on it and a wrong one goes unseen; no hook of the
# runtime sees the type a reader expects. Each structure's reader hands the
# runtime its own XML type instead (which is null when the element is read
# by its name alone).
file(READ "${SOURCE}" text)

set(struct_call "soap_element_begin_in(soap, tag, 0, NULL)")
string(REGEX MATCHALL "soap_element_begin_in\\(soap, tag, 0, NULL\\)" found "${text}")
list(LENGTH found structs)
string(REPLACE "${struct_call}" "soap_element_begin_in(soap, tag, 0, type)" text "${text}")

# A soapcpp2 that writes its readers another way must stop the build, not
# leave the types unchecked again.
if(structs LESS 20)
  message(FATAL_ERROR "patch_readers: unexpected soapC.cpp (${structs} structure readers)")
endif()
file(WRITE "${SOURCE}" "${text}")
