// How the generated readers find an element. The build patches soapC.cpp so
// that each of its calls to the runtime's soap_element_begin_in comes here
// (patch_readers.cmake); agtsvc_calls.cpp says why.
#pragma once

struct soap;

// As soap_element_begin_in: begins the next element if it is `tag`, of
// XML type `type` when it names one in xsi:type.
int agtsvc_element_begin_in(struct soap* soap, const char* tag, int nillable, const char* type);
