// The log copy of written bytes hides the Authorization value however the writes cut the header.
#include "iostack/AuthorizationMask.h"

#include <gtest/gtest.h>

namespace {

// The request holds a credential after the name, a later header, and a header whose name only
// contains Authorization, which must pass unchanged.
const std::string kRequest =
    "GET /x HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nHOST: 10.0.0.1\r\nX-Authorization-Note: no\r\n\r\n";
// The 14-character value becomes 14 asterisks; its CR LF and every other byte stay as they were.
const std::string kMasked =
    "GET /x HTTP/1.1\r\nAuthorization: **************\r\nHOST: 10.0.0.1\r\nX-Authorization-Note: no\r\n\r\n";

// Apply returns the log text for one write. The mask keeps state between calls, so one mask must
// see the writes in order.
std::string Through(QVIOStack::CAuthorizationMask& mask, const std::string& text) {
    return mask.Apply(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

TEST(AuthorizationMaskTest, MasksTheValueAtEveryCutOfTheStream) {
    // Cuts run from 0 to the full length, so either write may be empty; a new mask for each cut
    // keeps one split from affecting the next.
    for (size_t cut = 0; cut <= kRequest.size(); ++cut) {
        QVIOStack::CAuthorizationMask mask;
        std::string logged = Through(mask, kRequest.substr(0, cut));
        logged += Through(mask, kRequest.substr(cut));
        EXPECT_EQ(logged, kMasked) << "cut at " << cut;
    }
}

// "Digest x" becomes eight asterisks with no space after the colon, while Proxy-Authorization is
// left alone because the name does not start its line.
TEST(AuthorizationMaskTest, NameIsMatchedIgnoringCaseAndOnlyAtLineStart) {
    QVIOStack::CAuthorizationMask mask;
    EXPECT_EQ(Through(mask, "authorization:Digest x\r\nProxy-Authorization: y\r\n"),
              "authorization:********\r\nProxy-Authorization: y\r\n");
}

}  // namespace
