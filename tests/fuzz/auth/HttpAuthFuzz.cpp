// Fuzz target: arbitrary text as a "WWW-Authenticate" value answered with an "Authorization"
// value, and as a "Location" value split into a connection address and a request URI.
#include "iostack/HTTPAuthentication.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/HTTPRedirection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr size_t kMaxInput = 8 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    // Two bytes per character, so every UTF-16 unit can appear.
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));

    QVIOStack::CHTTPNavigateParams params;
    params.SetUserName(u"user");
    params.SetPassword(u"password");
    if (QVIOStack::CHTTPAuthentication::ReadChallenge(text, &params)) {
        std::u16string value;
        if (QVIOStack::CHTTPAuthentication::BuildAuthorization(&params, u"/root/x", value) == S_OK &&
            value.find_first_of(u"\r\n") != std::u16string::npos)
            __builtin_trap();  // a line break would end the header
    }
    bool secure = false;
    std::u16string address;
    std::u16string uri;
    QVIOStack::CHTTPRedirection::ParseLocation(text, u"/DevMgmt/x.xml", secure, address, uri);
    QVIOStack::CHTTPRedirection::KeepsCredentials(QVIOStack::CHTTPRedirection::OriginOf(false, u"10.0.0.7", u"80"),
                                                  QVIOStack::CHTTPRedirection::OriginOf(secure, address));
    return 0;
}
