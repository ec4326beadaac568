// The binding of the device-management schemas (discovery tree, events, jobs, manifests,
// dictionaries): the document class CQVBrixXml, its root elements and the enumerated simple types
// the readers map.
//
// Only what the data model uses is described: the root elements its factories accept and the
// enumeration facets of its mappers, with the device's namespaces and names.
#pragma once

#include <windows.h>
#include "altova/TypeBase.h"
#include "altova/TypeInfo.h"

#include <string>
#include <vector>

namespace QVBrixXml {

// The binding's metadata tables.
const altova::Binding& Binding();

namespace dd {

// Simple type `UnqualifiedCategory` (7 enumeration values).
struct CUnqualifiedCategory {
    static const altova::TypeInfo& Info();
};

}  // namespace dd

namespace brix {

// Element `DiscoveryTree`.
class CDiscoveryTree : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

}  // namespace brix

namespace ev {

// Element `EventTable`.
class CEventTable : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

}  // namespace ev

namespace jobs {

// Element `Job`.
class CJob : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Element `JobList`.
class CJobList : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

// Simple type `JobState` (6 enumeration values).
struct CJobState {
    static const altova::TypeInfo& Info();
};

// Simple type `JobCategory` (9 enumeration values).
struct CJobCategory {
    static const altova::TypeInfo& Info();
};

}  // namespace jobs

namespace man {

// Element `Manifest`.
class CManifest : public altova::TypeBase {
public:
    using TypeBase::TypeBase;
};

}  // namespace man

// The document class: one DOM document and one accessor per global element. Used by one thread
// at a time; copies share the DOM document.
class CQVBrixXml : public altova::Document<CQVBrixXml> {
public:
    // Keeps the node (a null node gives an empty document object).
    explicit CQVBrixXml(IXMLDOMNode* node = nullptr);
    // A copy binds its own accessors to the shared node.
    CQVBrixXml(const CQVBrixXml& other) : CQVBrixXml(other.GetNode()) {}
    CQVBrixXml& operator=(const CQVBrixXml& other) {
        DocumentBase::operator=(other);
        return *this;
    }

    altova::MemberElement<brix::CDiscoveryTree> DiscoveryTree;
    altova::MemberElement<ev::CEventTable> EventTable;
    altova::MemberElement<jobs::CJob> Job;
    altova::MemberElement<jobs::CJobList> JobList;
    altova::MemberElement<man::CManifest> Manifest;
};

}  // namespace QVBrixXml
