# Applied to soapcpp2's soapC.cpp after every generation:
#   cmake -DSOURCE=<gen>/soapC.cpp -P patch_readers.cmake
# The generated readers find each child with the runtime's
# soap_element_begin_in, which never matches a prefixed child against an
# unqualified name, and a structure's reader passes it no type, so a wrong
# xsi:type goes unseen. Every such call is sent to agtsvc_element_begin_in
# (agtsvc_readers.h), and a structure's reader hands it its own XML type.
file(READ "${SOURCE}" text)

set(struct_call "soap_element_begin_in(soap, tag, 0, NULL)")
string(REGEX MATCHALL "soap_element_begin_in\\(soap, tag, 0, NULL\\)" found "${text}")
list(LENGTH found structs)
string(REPLACE "${struct_call}" "agtsvc_element_begin_in(soap, tag, 0, type)" text "${text}")
string(REGEX MATCHALL "soap_element_begin_in\\(" found "${text}")
list(LENGTH found others)
string(REPLACE "soap_element_begin_in(" "agtsvc_element_begin_in(" text "${text}")
string(REGEX MATCHALL "#include \"soapH.h\"" found "${text}")
list(LENGTH found includes)
string(REPLACE "#include \"soapH.h\"" "#include \"soapH.h\"\n#include \"agtsvc_readers.h\"" text "${text}")

# A soapcpp2 that writes its readers another way must stop the build, not
# leave the children matched literally again.
if(structs LESS 20 OR others LESS 20 OR NOT includes EQUAL 1)
  message(FATAL_ERROR "patch_readers: unexpected soapC.cpp (${structs} structure readers, "
    "${others} other element reads, ${includes} includes of soapH.h)")
endif()
file(WRITE "${SOURCE}" "${text}")
