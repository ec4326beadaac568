// The WIA driver's value and dump lines: property values as the service wrappers log them, the
// transfer context, the item type and the properties a call asks for.
//
// Reentrant: every line goes whole to the driver log, which serialises its writers.
#pragma once

#include <windows.h>

#include "win/wiamindr.h"

namespace ZQWIA {

// "<function>: <property> = <value>", or "= 0x<hex> (<names>)" for a property whose values have
// names (information level).
void LogLongValue(const WCHAR* function, PROPID id, LONG value);
// "<function>: <property> = <text>" (information level).
void LogTextValue(const WCHAR* function, const WCHAR* property, const WCHAR* text);
// "wiasGetChangedValueLong: <property padded to 20> bChanged=<0|1> Cur=<current padded to 6> Old=<old>".
void LogChangedValue(PROPID id, const WIAS_CHANGED_VALUE_INFO& info);

// One line per field of the transfer context at the dump level, when the log accepts details.
void DumpTransferContext(const MINIDRV_TRANSFER_CONTEXT* pmdtc);
// "ItemType: Root" or "ItemType: Child".
void LogItemType(LONG itemFlags);
// Each requested property read (and so logged) by the service wrappers' variant reader, when the
// log accepts details. A failing read throws as the reader does.
void LogRequestedProperties(BYTE* pWiasContext, ULONG count, const PROPSPEC* specs);

}  // namespace ZQWIA
