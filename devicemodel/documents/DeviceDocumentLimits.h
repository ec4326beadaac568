// The bounds of a device document wherever the data model reads one as a document: the fetch,
// the XML file cache and the parse.
#pragma once

#include <windows.h>
#include "win/msxml6.h"

#include <string>

namespace QVDeviceModel {

// The device's documents are tens of kilobytes (capabilities, settings, status, job and event
// documents). These bounds keep whatever a device sends, or a file found in a cache folder, to a
// few tens of megabytes of memory and a fraction of a second of parsing.
constexpr ULONG kMaxDeviceDocumentBytes = 4u << 20;
// Elements, attributes, texts and the other nodes of one document, all counted.
constexpr ULONG kMaxDeviceDocumentNodes = 100000;
// One text, attribute value, comment or processing instruction.
constexpr ULONG kMaxDeviceDocumentTextBytes = 1u << 20;

constexpr XMLDOM_LOAD_LIMITS kDeviceDocumentLimits{kMaxDeviceDocumentBytes, kMaxDeviceDocumentNodes,
                                                   kMaxDeviceDocumentTextBytes};

// Whether the text loads as a device document: well-formed XML within the bounds. Reentrant.
bool IsLoadableDeviceDocument(const std::string& text);

}  // namespace QVDeviceModel
