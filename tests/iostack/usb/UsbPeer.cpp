// The other process of the channel-lock tests: opens the connection to a device as the
// connection factory makes it, holds it in two sessions, and closes them one at a time.
// Arguments: the channel, and the names of the events "held", "release one", "one closed",
// "release last". The channel is a scan channel's path, or "--installed=<product>" for the REST
// channel of the one USB device of that product installed under the platform root. Exit code 0 when every step went as
// expected, else the failing step.
#include <windows.h>

#include "devicemanager/DevNode.h"
#include "devicemanager/USBDevices.h"
#include "foundation/utils/SxSConfig.h"
#include "iostack/IOFactory.h"
#include "tests/iostack/usb/FakeUsbDevice.h"

#include <memory>
#include <string>

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string channel = argv[1];
    const std::string installedOption = "--installed=";
    const bool installed = channel.starts_with(installedOption);
    qvtest::FakeUsbDevice fake;
    fake.SetFunction(QVDeviceManager::FunctionType_Scan, Wide(argv[1]).c_str());
    QVDeviceManager::IDevice* device = &fake;
    QVDeviceManager::FunctionType type = QVDeviceManager::FunctionType_Scan;
    std::unique_ptr<QVDeviceManager::CUSBDevices> devices;
    if (installed) {
        // Set at start-up, as the product's programs do: it names the product's USB ID.
        QVUtils::CSxSConfig::SetSxSProductFolder(Wide(channel.c_str() + installedOption.size()));
        if (QVDeviceManager::InitDeviceManagerLib() != S_OK) return 9;
        devices = std::make_unique<QVDeviceManager::CUSBDevices>();
        if (devices->GetInstalledDevices(nullptr) != S_OK || devices->GetCount() != 1) return 10;
        device = devices->GetDevice(0);
        type = QVDeviceManager::FunctionType_ConfigurationChannel;
    }
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[2]).c_str());
    HANDLE releaseOne = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[3]).c_str());
    HANDLE oneClosed = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[4]).c_str());
    HANDLE releaseLast = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[5]).c_str());
    if (!held || !releaseOne || !oneClosed || !releaseLast) return 3;
    QVIOStack::IDeviceConnection* connection =
        QVIOStack::CIOFactory::CreateDeviceConnection(device, {type});
    if (!connection) return 4;
    if (connection->Open(nullptr) != 0) return 5;
    if (connection->Open(nullptr) != 0) return 6;
    SetEvent(held);
    if (WaitForSingleObject(releaseOne, 30000) != WAIT_OBJECT_0) return 7;
    connection->Close();
    SetEvent(oneClosed);
    if (WaitForSingleObject(releaseLast, 30000) != WAIT_OBJECT_0) return 8;
    connection->Close();
    connection->Dispose();
    for (HANDLE h : {held, releaseOne, oneClosed, releaseLast}) CloseHandle(h);
    if (installed) {
        devices.reset();
        if (QVDeviceManager::TermDeviceManagerLib() != S_OK) return 11;
    }
    return 0;
}
