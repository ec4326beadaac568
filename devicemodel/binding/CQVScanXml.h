// The binding of the scan schemas (scan, walk-up scan of both generations, dictionaries): the
// document class CQVScanXml, its root elements and the enumerated simple types the readers map.
//
// Only what the data model uses is described: the root elements its factories accept and the
// enumeration facets of its mappers, with the device's namespaces and names.
#pragma once

#include <windows.h>
#include "altova/TypeBase.h"
#include "altova/TypeInfo.h"

#include <string>
#include <vector>

namespace QVScanXml {

// The binding's metadata tables.
const altova::Binding& Binding();

namespace dd {

// Simple type `Plex` (3 enumeration values).
struct CPlex {
    static const altova::TypeInfo& Info();
};

// Simple type `EnableDisable` (2 enumeration values).
struct CEnableDisable {
    static const altova::TypeInfo& Info();
};

}  // namespace dd

namespace scan {

// Element `ScanCaps`.
class CScanCaps : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `ScanSettings`.
class CScanSettings : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `BufferInfo`.
class CBufferInfo : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `ScanStatus`.
class CScanStatus : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `ScanJob`, the scan part that stands in a job document's open content.
class CScanJob : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Simple type `ColorType` (7 enumeration values).
struct CColorType {
    static const altova::TypeInfo& Info();
};

// Simple type `Format` (5 enumeration values).
struct CFormat {
    static const altova::TypeInfo& Info();
};

// Simple type `ImageTransform` (6 enumeration values).
struct CImageTransform {
    static const altova::TypeInfo& Info();
};

// Simple type `GrayRendering` (6 enumeration values).
struct CGrayRendering {
    static const altova::TypeInfo& Info();
};

// Simple type `InputSourceOption` (6 enumeration values).
struct CInputSourceOption {
    static const altova::TypeInfo& Info();
};

// Simple type `AdfOption` (3 enumeration values).
struct CAdfOption {
    static const altova::TypeInfo& Info();
};

// Simple type `ColorSpace` (4 enumeration values).
struct CColorSpace {
    static const altova::TypeInfo& Info();
};

// Simple type `BitDepth` (3 enumeration values).
struct CBitDepth {
    static const altova::TypeInfo& Info();
};

// Simple type `InputSource` (2 enumeration values).
struct CInputSource {
    static const altova::TypeInfo& Info();
};

// Simple type `ContentType` (2 enumeration values).
struct CContentType {
    static const altova::TypeInfo& Info();
};

// Simple type `PageState` (6 enumeration values).
struct CPageState {
    static const altova::TypeInfo& Info();
};

// Simple type `ImageOrientation` (4 enumeration values).
struct CImageOrientation {
    static const altova::TypeInfo& Info();
};

// Simple type `ScannerState` (10 enumeration values).
struct CScannerState {
    static const altova::TypeInfo& Info();
};

// Simple type `AdfState` (7 enumeration values).
struct CAdfState {
    static const altova::TypeInfo& Info();
};

}  // namespace scan

namespace wus {

// Element `WalkupScanDestinations`.
class CWalkupScanDestinations : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `WalkupScanDestination`.
class CWalkupScanDestination : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Simple type `LinkType` (2 enumeration values).
struct CLinkType {
    static const altova::TypeInfo& Info();
};

}  // namespace wus

namespace wus2 {

// Element `WalkupScanToCompCaps`.
class CWalkupScanToCompCaps : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `WalkupScanToCompDestinations`.
class CWalkupScanToCompDestinations : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `WalkupScanToCompDestination`.
class CWalkupScanToCompDestination : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `WalkupScanToCompEvent`.
class CWalkupScanToCompEvent : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Simple type `LinkType` (2 enumeration values).
struct CLinkType {
    static const altova::TypeInfo& Info();
};

// Simple type `WalkupScanToCompEventType` (4 enumeration values).
struct CWalkupScanToCompEventType {
    static const altova::TypeInfo& Info();
};

}  // namespace wus2

// The document class: one DOM document and one accessor per global element. Used by one thread
// at a time; copies share the DOM document.
class CQVScanXml : public altova::Document<CQVScanXml> {
public:
    // Keeps the node (a null node gives an empty document object).
    explicit CQVScanXml(IXMLDOMNode* node = nullptr);
    // A copy binds its own accessors to the shared node.
    CQVScanXml(const CQVScanXml& other) : CQVScanXml(other.GetNode()) {}
    CQVScanXml& operator=(const CQVScanXml& other) {
        DocumentBase::operator=(other);
        return *this;
    }

    altova::MemberElement<scan::CScanCaps> ScanCaps;
    altova::MemberElement<scan::CScanSettings> ScanSettings;
    altova::MemberElement<scan::CBufferInfo> BufferInfo;
    altova::MemberElement<scan::CScanStatus> ScanStatus;
    altova::MemberElement<wus::CWalkupScanDestinations> WalkupScanDestinations;
    altova::MemberElement<wus::CWalkupScanDestination> WalkupScanDestination;
    altova::MemberElement<wus2::CWalkupScanToCompCaps> WalkupScanToCompCaps;
    altova::MemberElement<wus2::CWalkupScanToCompDestinations> WalkupScanToCompDestinations;
    altova::MemberElement<wus2::CWalkupScanToCompDestination> WalkupScanToCompDestination;
    altova::MemberElement<wus2::CWalkupScanToCompEvent> WalkupScanToCompEvent;
};

}  // namespace QVScanXml
