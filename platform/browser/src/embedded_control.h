// The controls an OBJECT element of a page may name. Nothing is run: a
// control here is a description made from the element (its classid or type,
// its PARAM children, its data attribute) that answers the one property its
// kind is known by, through IDispatch.
#pragma once

#include "com/dispatch.h"

#include <string>

struct _xmlNode;

namespace browser {

// The control of an OBJECT element; S_OK with null when the element names
// no control known here. Addresses resolve against base.
HRESULT CreateEmbeddedControl(_xmlNode* object, const std::string& base, IDispatch** control);

}  // namespace browser
