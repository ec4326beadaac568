// The emulated device's walk-up resources and the test's control requests.
#include "tools/emulator/Walkup.h"

#include "tools/emulator/XmlText.h"

#include <qv/SchemaHost.h>

namespace qvemu {

namespace {

// Paths of the first and second generation's destination lists, the second generation's event
// document and the event table.
const char kList1[] = "/WalkupScan/WalkupScanDestinations";
const char kList2[] = "/WalkupScanToComp/WalkupScanToCompDestinations";
const char kEvent2[] = "/WalkupScanToComp/WalkupScanToCompEvent";
const char kEventTable[] = "/EventMgmt/EventTable";

std::string Ns(const char* path) { return std::string("http://") + qv::kSchemaHost + path; }

// The text of the first element of that local name (any prefix) in a posted document.
std::string ElementText(const std::string& body, const std::string& localName) {
    // Each '<' is tried in turn, and the name runs to whitespace, '/' or '>'. A closing tag
    // therefore yields an empty name and never matches. Example: "<dd:Name>Scan PC</dd:Name>"
    // gives name "dd:Name", local name "Name", text "Scan PC".
    for (size_t open = body.find('<'); open != std::string::npos; open = body.find('<', open + 1)) {
        size_t end = body.find_first_of(" \t\r\n/>", open + 1);
        if (end == std::string::npos) break;
        std::string name = body.substr(open + 1, end - open - 1);
        size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) != localName) continue;
        size_t close = body.find('>', end);
        // A self-closing element such as "<Name/>" gives empty text, as does a tag with no '>'
        // after it.
        if (close == std::string::npos || body[close - 1] == '/') return std::string();
        size_t next = body.find('<', close);
        // The text runs only to the next '<', so an element with child elements yields just its
        // leading text. Entities are returned as written.
        return next == std::string::npos ? std::string() : body.substr(close + 1, next - close - 1);
    }
    return std::string();
}

// False when the prefix is longer than the text, since compare then sees differing lengths.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Namespace declarations for a document's root element. Generation 1 gets the cnx walkup schema;
// any other value gets the brix one.
std::string Namespaces(int generation) {
    return " xmlns:wus=\"" +
           Ns(generation == 1 ? "/schemas/imaging/con/cnx/walkupscan/2009/09/21"
                              : "/schemas/imaging/con/brix/walkupscan/2010/09/28") +
           "\" xmlns:dd=\"" + Ns("/schemas/imaging/con/dictionaries/1.0/") + "\" xmlns:dd3=\"" +
           Ns("/schemas/imaging/con/dictionaries/2009/04/06") + "\" xmlns:st=\"" +
           Ns("/schemas/imaging/con/brix/scantype/2008/03/17") + "\"";
}

}  // namespace

// One destination's element. The Settings block appears only when a shortcut or plex is set; once
// it does, Shortcut is always written, empty when only plex was set.
std::string Walkup::DestinationXml(const std::string& path, const Destination& destination) const {
    const char* element = destination.generation == 1 ? "WalkupScanDestination" : "WalkupScanToCompDestination";
    const char* settings = destination.generation == 1 ? "WalkupScanSettings" : "WalkupScanToCompSettings";
    std::string text = std::string("<wus:") + element + ">\n  <dd:ResourceURI>" + Escaped(path) + "</dd:ResourceURI>\n";
    if (!destination.name.empty()) text += "  <dd:Name>" + destination.name + "</dd:Name>\n";
    text += "  <dd3:Hostname>" + destination.hostname + "</dd3:Hostname>\n";
    if (!destination.linkType.empty()) text += "  <wus:LinkType>" + destination.linkType + "</wus:LinkType>\n";
    if (!destination.shortcut.empty() || !destination.plex.empty()) {
        text += std::string("  <wus:") + settings + ">\n";
        if (!destination.plex.empty())
            text += "    <st:ScanSettings><st:ScanPlexMode>" + Escaped(destination.plex) +
                    "</st:ScanPlexMode></st:ScanSettings>\n";
        text += "    <wus:Shortcut>" + Escaped(destination.shortcut) + "</wus:Shortcut>\n";
        text += std::string("  </wus:") + settings + ">\n";
    }
    return text + "</wus:" + element + ">\n";
}

// A non-empty `only` restricts the list to that one path. The map is ordered by path string, so
// ".../10" is listed before ".../2".
std::string Walkup::ListXml(int generation, const std::string& only) const {
    const char* root = generation == 1 ? "WalkupScanDestinations" : "WalkupScanToCompDestinations";
    std::string text = std::string(kDeclaration) + "<wus:" + root + Namespaces(generation) + ">\n";
    if (generation == 1) text += "<wus:MaxNetworkDestinations>5</wus:MaxNetworkDestinations>\n";
    for (const auto& [path, destination] : m_destinations)
        if (destination.generation == generation && (only.empty() || only == path))
            text += DestinationXml(path, destination);
    return text + "</wus:" + root + ">\n";
}

// Runs under m_lock, taken by Answer. Event and LocationScheme need no destination. A missing dest
// parameter reads as empty and finds nothing, so ScanRequest and WalkupSettings answer 404. Other
// /Emulator/ paths return false.
bool Walkup::Control(const httplib::Request& request, int& status) {
    const std::string& path = request.path;
    if (path == "/Emulator/Event") {
        m_events.Add(request.get_param_value("category"), request.get_param_value("uri"),
                     request.get_param_value("type"));
        status = 200;
        return true;
    }
    if (path == "/Emulator/LocationScheme") {
        m_locationScheme = request.get_param_value("scheme");
        status = 200;
        return true;
    }
    const std::string dest = request.get_param_value("dest");
    auto found = m_destinations.find(dest);
    if (path == "/Emulator/ScanRequest") {
        if (found == m_destinations.end()) {
            status = 404;
            return true;
        }
        // The type persists for later GETs of the event document until the next ScanRequest.
        m_eventType = request.has_param("type") ? request.get_param_value("type") : std::string("ScanRequested");
        const bool first = found->second.generation == 1;
        m_events.Add("ScanEvent", "http://" + request.get_header_value("Host") + dest,
                     first ? "wus:WalkupScanDestination" : "wus:WalkupScanToCompEvent");
        status = 200;
        return true;
    }
    if (path == "/Emulator/WalkupSettings") {
        if (found == m_destinations.end()) {
            status = 404;
            return true;
        }
        // Only the parameters present replace the stored values; an absent one keeps its earlier
        // value.
        if (request.has_param("shortcut")) found->second.shortcut = request.get_param_value("shortcut");
        if (request.has_param("plex")) found->second.plex = request.get_param_value("plex");
        status = 200;
        return true;
    }
    return false;
}

bool Walkup::Answer(const httplib::Request& request, const std::string& body, int& status, std::string& content,
                    httplib::Response& response) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    // Handled before m_lock is taken, so a held poll does not block the other resources. The
    // timeout is multiplied by 100: timeout=5 gives a hold of 500. Non-numeric or out-of-range
    // text gives 0.
    if (path == kEventTable && method == "GET") {
        long hold = 0;
        if (request.has_param("timeout")) {
            try {
                hold = std::stol(request.get_param_value("timeout")) * 100;
            } catch (...) {
                hold = 0;
            }
        }
        std::string etag;
        // The client's If-None-Match goes to the table, which sets the status and the ETag sent
        // back.
        status = m_events.Get(request.get_header_value("If-None-Match"), hold, content, etag);
        response.set_header("ETag", etag);
        return true;
    }

    std::lock_guard<std::mutex> guard(m_lock);
    // Every POST under /Emulator/ goes to Control, whose false makes the whole request unhandled.
    if (method == "POST" && StartsWith(path, "/Emulator/")) return Control(request, status);

    // The "/" appended to each list path makes a path like ".../WalkupScanDestinationsX" match
    // neither generation.
    const int generation = path == kList1 || StartsWith(path, std::string(kList1) + "/")   ? 1
                           : path == kList2 || StartsWith(path, std::string(kList2) + "/") ? 2
                                                                                           : 0;
    if (generation == 0) {
        // The event document answers only GET; any other method on it is left unhandled.
        if (path != kEvent2 || method != "GET") return false;
        if (!m_eventType) {
            status = 404;
            return true;
        }
        content = std::string(kDeclaration) + "<wus:WalkupScanToCompEvent" + Namespaces(2) +
                  ">\n  <wus:WalkupScanToCompEventType>" + Escaped(*m_eventType) +
                  "</wus:WalkupScanToCompEventType>\n</wus:WalkupScanToCompEvent>\n";
        status = 200;
        return true;
    }
    const std::string list = generation == 1 ? kList1 : kList2;
    if (path == list) {
        if (method == "GET") {
            content = ListXml(generation, std::string());
            status = 200;
        } else if (method == "POST") {
            Destination destination;
            destination.generation = generation;
            destination.name = ElementText(body, "Name");
            destination.hostname = ElementText(body, "Hostname");
            destination.linkType = ElementText(body, "LinkType");
            // Without a Hostname the answer is 400, nothing is stored and m_next is not advanced.
            if (destination.hostname.empty()) {
                status = 400;
                return true;
            }
            // Ids are never reused. After /1 is deleted, the next POST still creates the next
            // number.
            const std::string created = list + "/" + std::to_string(m_next++);
            m_destinations[created] = destination;
            // The Location uses the scheme set by the control request and the client's own Host
            // header.
            response.set_header("Location", m_locationScheme + "://" + request.get_header_value("Host") + created);
            status = 201;
        } else {
            status = 405;
        }
        return true;
    }
    auto found = m_destinations.find(path);
    // A known path is still 404 when it is looked up under the other generation's list.
    if (found == m_destinations.end() || found->second.generation != generation) {
        status = 404;
        return true;
    }
    if (method == "GET") {
        // A second-generation destination is served as its own document. The opening tag is cut
        // from the fragment and rewritten with the declaration and namespace attributes.
        content = generation == 1 ? ListXml(1, path)
                                  : std::string(kDeclaration) + "<wus:WalkupScanToCompDestination" + Namespaces(2) +
                                        DestinationXml(path, found->second).substr(
                                            std::string("<wus:WalkupScanToCompDestination").size());
        status = 200;
    } else if (method == "DELETE") {
        m_destinations.erase(found);
        status = generation == 1 ? 200 : 204;
    } else {
        status = 405;
    }
    return true;
}

}  // namespace qvemu
