// DATE values as text, for VariantChangeType. A DATE counts days since
// 1899-12-30; its fraction is the time of day (for days before that, the
// time is the fraction's magnitude).
#pragma once

#include "com/types.h"

#include <string>

namespace ocom::detail {

// Years 100 to 9999.
bool IsValidDate(DATE date);
// "M/D/YYYY h:mm:ss AM": the date alone at midnight, the time alone on day 0.
std::string FormatDate(DATE date);
// "YYYY-MM-DD[ hh:mm[:ss]]" (or with 'T'), "M/D/YYYY[ h:mm[:ss][ AM|PM]]" or
// a time alone "h:mm[:ss][ AM|PM]".
bool ParseDate(const std::string& text, DATE* date);

}  // namespace ocom::detail
