// The emulated device's walk-up (scan to computer) resources of both schema generations, and the
// control requests by which a test plays the user at the device's panel.
//
// Destination lists: "/WalkupScan/WalkupScanDestinations" (first generation, with
// MaxNetworkDestinations 5) and "/WalkupScanToComp/WalkupScanToCompDestinations" (second). A POST
// to a list registers the destination of its body (Name, Hostname, LinkType) and answers 201 with
// an absolute "http://" Location; GET of a list or of one destination serves it (a first-generation
// destination as a list of one); DELETE removes one (200 in the first generation, 204 in the
// second, 404 for an unknown one). "/WalkupScanToComp/WalkupScanToCompEvent" holds the type of
// the last requested scan (404 before the first). The second generation's capabilities are a plain
// document of the documents folder: without it the device reads as first generation.
//
// Control requests (POST, no body, answered 200, or 404 for an unknown destination):
//   /Emulator/ScanRequest?dest=PATH[&type=TEXT]  the user starts a scan to the destination at PATH:
//       the event document takes TYPE (default "ScanRequested") and the event table a ScanEvent
//       whose payload names the destination by its absolute URL
//   /Emulator/Event?category=TEXT[&uri=URI][&type=TYPE]  adds any event to the table
//   /Emulator/WalkupSettings?dest=PATH[&shortcut=TEXT][&plex=TEXT]  the destination's settings
//   /Emulator/LocationScheme?scheme=TEXT  the scheme of later Locations ("http" at first), as a
//       device reached over HTTPS names them
#pragma once

#include "tools/emulator/EventTable.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qvemu {

// Thread-safe: every request holds the object's lock for its own duration (a held poll of the
// event table waits on the table's own lock).
class Walkup {
public:
    // Answers the request when it is one of the walk-up, event-table or control resources (true),
    // setting the status and, when there is one, the body and the ETag or Location headers.
    bool Answer(const httplib::Request& request, const std::string& body, int& status, std::string& content,
                httplib::Response& response);

    EventTable& Events() { return m_events; }

private:
    struct Destination {
        int generation = 1;
        std::string name, hostname, linkType, shortcut, plex;
    };

    std::string DestinationXml(const std::string& path, const Destination& destination) const;
    std::string ListXml(int generation, const std::string& only) const;
    bool Control(const httplib::Request& request, int& status);

    std::mutex m_lock;
    EventTable m_events;
    std::map<std::string, Destination> m_destinations;  // by path
    unsigned m_next = 1;
    std::optional<std::string> m_eventType;
    std::string m_locationScheme = "http";
};

}  // namespace qvemu
