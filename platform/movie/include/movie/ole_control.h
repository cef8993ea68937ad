// The control interfaces (com/ole.h) as the movie controls and their
// containers use them, and what a control class's registration tells its
// containers. UI thread only.
#pragma once

#include "movie/api.h"

#include "com/ole.h"

extern "C" {
// HKEY_CLASSES_ROOT\CLSID\{clsid}: the default value for USERCLASSTYPE_FULL,
// "AuxUserType\<form>" for the others (the full name when missing), in
// CoTaskMemAlloc'd memory. REGDB_E_CLASSNOTREG when the class has no name.
OMOVIE_API HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\MiscStatus: the subkey named after the
// aspect, else the key's default value. REGDB_E_CLASSNOTREG for an unknown
// class; 0 when the class has no MiscStatus.
OMOVIE_API HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);
}
