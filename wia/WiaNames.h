// Names for the WIA driver's log: WIA property names and the symbolic names of property values.
//
// Reentrant: constant tables only.
#pragma once

#include <windows.h>

#include "win/wia.h"

#include <string>

namespace ZQWIA {

// The SDK name of a WIA property (the first entry of the table wins), or
// "Unknown Property(<decimal id>)".
std::u16string PropertyName(PROPID id);

// Whether the property's values have names (document handling, page size, preview, preview
// control, data type, compression, media type, intent).
bool HasValueNames(PROPID id);

// The names of a value of such a property: flag names each followed by a blank in the table's
// order, or the one enumeration name; "unknown" when none applies; empty for other properties.
std::u16string ValueNames(PROPID id, LONG value);

}  // namespace ZQWIA
