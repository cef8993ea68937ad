// The moniker that names a download to a download manager (only its
// display name, the address, is read), and the empty bind context that
// travels with it.
#pragma once

#include "browser/ole_site.h"

#include <string_view>

namespace browser {

HRESULT CreateUrlMoniker(std::string_view url, IMoniker** moniker);
HRESULT CreateBindContext(IBindCtx** bindContext);

}  // namespace browser
