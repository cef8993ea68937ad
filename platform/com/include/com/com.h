// The whole COM layer in one include.
#pragma once

#include "com/types.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "com/dispatch.h"
#include "com/connection.h"
#include "com/runtime.h"
#include "com/ptr.h"
#include "com/registration.h"
#include "com/object.h"
#include "com/dispatch_impl.h"
#include "com/connection_impl.h"
