// The other process of the channel-lock tests: opens the connection to a device's scan channel
// as the connection factory makes it, holds it in two sessions, and closes them one at a time.
// Arguments: channel path, and the names of the events "held", "release one", "one closed",
// "release last". Exit code 0 when every step went as expected, else the failing step.
#include <windows.h>

#include "iostack/IOFactory.h"
#include "tests/iostack/usb/FakeUsbDevice.h"

#include <string>

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    qvtest::FakeUsbDevice device;
    device.SetFunction(QVDeviceManager::FunctionType_Scan, Wide(argv[1]).c_str());
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[2]).c_str());
    HANDLE releaseOne = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[3]).c_str());
    HANDLE oneClosed = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[4]).c_str());
    HANDLE releaseLast = CreateEventW(nullptr, TRUE, FALSE, Wide(argv[5]).c_str());
    if (!held || !releaseOne || !oneClosed || !releaseLast) return 3;
    QVIOStack::IDeviceConnection* connection =
        QVIOStack::CIOFactory::CreateDeviceConnection(&device, {QVDeviceManager::FunctionType_Scan});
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
    return 0;
}
