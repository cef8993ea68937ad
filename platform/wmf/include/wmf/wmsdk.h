// The Windows Media Format layer in one include.
#pragma once

#include "wmf/nserror.h"
#include "wmf/wmsdkidl.h"
