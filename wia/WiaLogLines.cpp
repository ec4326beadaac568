// The WIA driver's value lines and dumps.
#include "wia/WiaLogLines.h"

#include "wia/WiaLog.h"
#include "wia/WiaNames.h"
#include "wia/WiaServices.h"

#include <string>

namespace ZQWIA {

namespace {

// "pmdtc->" + the field name filled to `width` characters (after a tab when `tab`) + "= ".
std::u16string FieldLabel(const WCHAR* name, bool tab, size_t width = 17) {
    std::u16string label = name;
    if (tab) label += u'\t';
    // Labels shorter than `width` are padded with blanks and longer ones are kept whole; a tab
    // counts as one character. For example, "lSize" gets 12 blanks, giving "pmdtc->lSize
    // = ".
    if (label.size() < width) label.append(width - label.size(), u' ');
    return u"pmdtc->" + label + u"= ";
}

void DumpLong(const WCHAR* name, LONG value, bool tab = false) {
    // This writes at the dump level without checking details itself; DumpTransferContext makes
    // that check once for all its lines.
    WiaLog(kWiaLogDump, u"%s%d", FieldLabel(name, tab), static_cast<int>(value));
}

void DumpPointer(const WCHAR* name, const void* value, bool tab = false, size_t width = 17) {
    WiaLog(kWiaLogDump, u"%s%p", FieldLabel(name, tab, width), value);
}

}  // namespace

void LogLongValue(const WCHAR* function, PROPID id, LONG value) {
    // Properties with a value table are logged in hex with their decoded names, for example "0x5
    // (FEED DUP )". All other properties are logged in decimal.
    if (HasValueNames(id))
        WiaLog(kWiaLogInfo, u"%s: %s = 0x%x (%s)", function, PropertyName(id), static_cast<DWORD>(value),
               ValueNames(id, value));
    else
        WiaLog(kWiaLogInfo, u"%s: %s = %d", function, PropertyName(id), static_cast<int>(value));
}

void LogTextValue(const WCHAR* function, const WCHAR* property, const WCHAR* text) {
    // A null text is logged as an empty value, so the line is still written.
    WiaLog(kWiaLogInfo, u"%s: %s = %s", function, property, text ? text : u"");
}

void LogChangedValue(PROPID id, const WIAS_CHANGED_VALUE_INFO& info) {
    WiaLog(kWiaLogInfo, u"wiasGetChangedValueLong: %-20s bChanged=%d Cur=%-6d Old=%d", PropertyName(id),
           static_cast<int>(info.bChanged), static_cast<int>(info.Current.lVal), static_cast<int>(info.Old.lVal));
}

void DumpTransferContext(const MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    // Nothing is written for a null context or when the detail level is off, so the field reads
    // below only happen when they will be logged.
    if (!pmdtc || !DriverLog().IsLevelEnabled(kWiaLogDetail)) return;
    DumpLong(u"lSize", pmdtc->lSize);
    DumpLong(u"lWidthInPixels", pmdtc->lWidthInPixels);
    DumpLong(u"lLines", pmdtc->lLines);
    DumpLong(u"lDepth", pmdtc->lDepth);
    DumpLong(u"lXRes", pmdtc->lXRes);
    DumpLong(u"lYRes", pmdtc->lYRes, true);
    DumpLong(u"lCompression", pmdtc->lCompression);
    DumpLong(u"tymed", pmdtc->tymed, true);
    DumpLong(u"hFile", static_cast<LONG>(pmdtc->hFile));
    DumpLong(u"cbOffset", pmdtc->cbOffset);
    DumpLong(u"lBufferSize", pmdtc->lBufferSize);
    DumpLong(u"lActiveBuffer", pmdtc->lActiveBuffer);
    DumpLong(u"lNumBuffers", pmdtc->lNumBuffers);
    DumpPointer(u"pBaseBuffer", pmdtc->pBaseBuffer, true, 15);
    DumpPointer(u"pTransferBuffer", pmdtc->pTransferBuffer);
    DumpLong(u"bTransferDataCB", pmdtc->bTransferDataCB);
    DumpLong(u"bClassDrvAllocBuf", pmdtc->bClassDrvAllocBuf);
    DumpLong(u"lClientAddress", static_cast<LONG>(pmdtc->lClientAddress));
    DumpPointer(u"pMiniDrvCallBack", pmdtc->pIWiaMiniDrvCallBack);
    DumpLong(u"lItemSize", pmdtc->lItemSize);
    DumpLong(u"lImageSize", pmdtc->lImageSize);
    DumpLong(u"lHeaderSize", pmdtc->lHeaderSize);
    DumpLong(u"cbWidthInBytes", pmdtc->cbWidthInBytes);
    DumpLong(u"lPage", pmdtc->lPage);
    DumpLong(u"lCurIfdOffset", pmdtc->lCurIfdOffset);
    DumpLong(u"lPrevIfdOffset", pmdtc->lPrevIfdOffset);
}

void LogItemType(LONG itemFlags) {
    // Only the root bit of the flags decides the line; any other bits are ignored.
    WiaLog(kWiaLogInfo, (itemFlags & WiaItemTypeRoot) ? u"ItemType: Root" : u"ItemType: Child");
}

void LogRequestedProperties(BYTE* pWiasContext, ULONG count, const PROPSPEC* specs) {
    if (!specs || !DriverLog().IsLevelEnabled(kWiaLogDetail)) return;
    for (ULONG i = 0; i < count; ++i) {
        // The value must be initialised before the read and cleared on every path, so that a BSTR
        // or other allocated variant is freed. The value itself is thrown away, because the
        // reader's own log line is the only output wanted.
        PROPVARIANT value;
        PropVariantInit(&value);
        try {
            // The returned S_FALSE for a missing property is ignored. Other failures throw out of
            // the loop after the clear, and the remaining specs are not logged.
            WiaServices::ReadPropVariant(pWiasContext, specs[i], &value);
        } catch (...) {
            PropVariantClear(&value);
            throw;
        }
        PropVariantClear(&value);
    }
}

}  // namespace ZQWIA
