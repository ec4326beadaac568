// Fuzz target: arbitrary text as a "WWW-Authenticate" value answered with an "Authorization"
// value, as a raw response header whose challenges are split and the strongest answered, and as a
// "Location" value split into a connection address and a request URI.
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
    // The bytes as a raw header (status line first), their challenges split and answered.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::u16string& challenge : QVIOStack::CHTTPAuthentication::SplitChallenges(raw))
        if (challenge.empty() || challenge.front() == u' ') __builtin_trap();  // each starts with its scheme
    QVIOStack::CHTTPNavigateParams fromHeader;
    fromHeader.SetUserName(u"user");
    fromHeader.SetPassword(u"password");
    if (QVIOStack::CHTTPAuthentication::ReadChallenges(raw, &fromHeader)) {
        std::u16string value;
        if (QVIOStack::CHTTPAuthentication::BuildAuthorization(&fromHeader, u"/root/x", value) == S_OK &&
            value.find_first_of(u"\r\n") != std::u16string::npos)
            __builtin_trap();
    }
    bool secure = false;
    std::u16string address;
    std::u16string uri;
    QVIOStack::CHTTPRedirection::ParseLocation(text, u"/DevMgmt/x.xml", secure, address, uri);
    QVIOStack::CHTTPRedirection::KeepsCredentials(QVIOStack::CHTTPRedirection::OriginOf(false, u"10.0.0.7", u"80"),
                                                  QVIOStack::CHTTPRedirection::OriginOf(secure, address));
    return 0;
}
