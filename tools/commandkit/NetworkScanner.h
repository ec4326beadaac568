// A network scanner installed in the process's platform root as the scan service finds it: the
// product's config.ini, the records of a network device with one function, the scanner (its node
// ROOT\IMAGE\0000 and its INI file naming the device's address), the scanner's image class key, and
// the stand-in of the outside discovery proxy (tools/discoveryserver) registered and answering every
// rediscovery of the record with the same device at the same address.
#pragma once

#include <windows.h>

#include "tools/commandkit/ImageClassKey.h"

#include <memory>
#include <string>

struct IDiscoveryStandInScript;
struct StandInAnswer;

namespace qvkit {

// Registers the stand-in library as the discovery proxy's in-process server in the platform root.
// Empty, or the seeding error.
std::string RegisterDiscoveryStandIn(const std::string& library);

// A script object of the stand-in (the script is shared by every proxy object of the process),
// cleared when made and when it ends. Thread-bound (COM initialised on the thread by the caller).
class DiscoveryScript {
public:
    DiscoveryScript();
    ~DiscoveryScript();
    DiscoveryScript(const DiscoveryScript&) = delete;
    DiscoveryScript& operator=(const DiscoveryScript&) = delete;

    // Whether the stand-in could be created (it is registered and loads).
    bool Ready() const { return m_script != nullptr; }
    void ById(LPCWSTR id, const StandInAnswer& answer);
    void ByAddress(LPCWSTR address, const StandInAnswer& answer);
    // The searches seen, one a line ("id:<text>" or "address:<text>").
    std::u16string Searches();
    ULONG LiveObjects();

private:
    IDiscoveryStandInScript* m_script = nullptr;
};

// Thread-bound: installed and ended on one thread, on which it initialises COM (multithreaded)
// until it ends.
class NetworkScanner {
public:
    NetworkScanner();
    ~NetworkScanner();
    NetworkScanner(const NetworkScanner&) = delete;
    NetworkScanner& operator=(const NetworkScanner&) = delete;

    // Installs the device at `address` ("host:port", the host numeric) with the discovery proxy's
    // stand-in `discoveryLibrary`; `createFileName` is the image class key's CreateFileName (empty:
    // the address). False with a reason.
    bool Install(const std::string& address, const std::string& discoveryLibrary, std::string& error,
                 const std::string& createFileName = "");

    // The device's identity: the scanner's friendly name "ZQ Inkjet 3000 ZQ0001 Scan", its model
    // name and serial number.
    static std::string ModelName() { return "ZQ Inkjet 3000"; }
    static std::string SerialNumber() { return "ZQ0001"; }
    static std::u16string FriendlyName();
    // The scanner's image class subkey {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000 as Install seeds
    // it: the friendly name, the CreateFileName, the product folder and an empty Events key.
    ImageClassDevice ImageClassKey() const;
    // The searches the discovery stand-in was asked, one a line.
    std::u16string DiscoverySearches();

private:
    std::string m_address;
    std::string m_createFileName;
    std::unique_ptr<DiscoveryScript> m_discovery;
    std::u16string m_answerTexts[4];  // the texts the scripted discovery answer points at
    bool m_comInitialised = false;
};

}  // namespace qvkit
