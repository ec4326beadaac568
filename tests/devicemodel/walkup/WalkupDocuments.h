// Walk-up and event-table documents for tests, in the device's namespaces.
#pragma once

#include <qv/SchemaHost.h>

#include <string>

namespace qvtest {

inline std::string SchemaUri(const std::string& path) { return std::string("http://") + qv::kSchemaHost + path; }

// A document whose root `root` is in the walk-up namespace of the generation (prefix "wus"), with
// the dictionary ("dd", "dd3") and scan type ("st") namespaces declared.
inline std::string WalkupDocument(int generation, const std::string& root, const std::string& inner) {
    const std::string ns = generation == 1 ? "/schemas/imaging/con/cnx/walkupscan/2009/09/21"
                                           : "/schemas/imaging/con/brix/walkupscan/2010/09/28";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wus:" + root + " xmlns:wus=\"" + SchemaUri(ns) +
           "\" xmlns:dd=\"" + SchemaUri("/schemas/imaging/con/dictionaries/1.0/") + "\" xmlns:dd3=\"" +
           SchemaUri("/schemas/imaging/con/dictionaries/2009/04/06") + "\" xmlns:st=\"" +
           SchemaUri("/schemas/imaging/con/brix/scantype/2008/03/17") + "\">" + inner + "</wus:" + root + ">\n";
}

// An event table of the given `Event` elements' inner texts.
inline std::string EventTableDocument(const std::string& events) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ev:EventTable xmlns:ev=\"" +
           SchemaUri("/schemas/imaging/con/brix/events/2007/09/16") + "\" xmlns:dd=\"" +
           SchemaUri("/schemas/imaging/con/dictionaries/1.0/") + "\">" + events + "</ev:EventTable>\n";
}

inline std::string Event(const std::string& category, const std::string& uri) {
    return "<ev:Event><dd:UnqualifiedEventCategory>" + category +
           "</dd:UnqualifiedEventCategory><dd:AgingStamp>1-1</dd:AgingStamp><ev:Payload><dd:ResourceURI>" + uri +
           "</dd:ResourceURI><dd:ResourceType>wus:WalkupScanToCompEvent</dd:ResourceType></ev:Payload></ev:Event>";
}

}  // namespace qvtest
