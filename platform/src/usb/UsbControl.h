// The control requests of a USB channel (internal to the USB stand-in): the host's end sends one
// request to the device's control endpoint of the same path and waits for its answer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace plat::usb {

// How long the host waits for the device to answer a control request.
constexpr int kControlAnswerMs = 5000;
// Bounds of a request's input and of an answer.
constexpr DWORD kMaxControlBytes = 64 * 1024;

// The folder and file name (without suffix) of a path's endpoint; false when no name can be made.
bool EndpointOf(std::u16string_view path, std::string& folder, std::string& name);

// DeviceIoControl on a channel of the endpoint `name` in `folder`.
BOOL ChannelDeviceControl(const std::string& folder, const std::string& name, DWORD code, LPVOID in, DWORD inSize,
                          LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);

}  // namespace plat::usb
