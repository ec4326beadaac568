// Reading a Basic or Digest challenge and building the "Authorization" value that answers it.
#pragma once

#include "iostack/IHTTPNavigateParams.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace QVIOStack {

// Pure steps over one exchange's parameters; the client calls them around the one retry of a 401.
// Reentrant: no state of its own.
class CHTTPAuthentication {
public:
    using ChallengeParameters = std::map<std::u16string, std::u16string>;

    // Reads one challenge into the parameters: the scheme, and for Digest the realm, nonce and
    // opaque. A challenge without a blank after the scheme word, in another scheme, or a Digest
    // challenge with an algorithm other than MD5 (MD5-sess and SHA-256 are not supported)
    // changes nothing (no retry follows). Returns whether a scheme was stored.
    static bool ReadChallenge(std::u16string_view challenge, IHTTPNavigateParams* params);

    // The challenges of a raw response header (status line, header lines, code page 1252): every
    // "WWW-Authenticate" line, each value split into its challenges ("Basic realm=x, Digest
    // realm=y, nonce=z" is two). Each challenge is its scheme word, a blank and its parameters.
    static std::vector<std::u16string> SplitChallenges(std::string_view rawHeader);

    // Answers the strongest challenge of a raw response header: a Digest challenge with the
    // algorithm MD5 (or none) when one is offered, Basic only when none is. Returns whether a
    // scheme was stored.
    static bool ReadChallenges(std::string_view rawHeader, IHTTPNavigateParams* params);

    // The "name=value" list after a Digest scheme word. Values may be quoted strings (a "," or
    // "=" inside them belongs to the value; a backslash takes the next character as it is) or
    // tokens. Names are lower-cased; a repeated name keeps its last value.
    static ChallengeParameters ParseParameters(std::u16string_view text);

    // The Digest scheme for an offered qop list: "auth" is preferred whenever it is offered,
    // "auth-int" is used when it is the only one we know; no qop (or none we know) gives the
    // form without qop.
    static LONG SchemeForQop(std::u16string_view qop);

    // The "Authorization" value for the parameters' scheme. `requestTarget` is the target exactly
    // as the request line carries it (the client's root included); it is the Digest "uri" and
    // part of the response. Returns S_FALSE with no value when the scheme asks for none,
    // Error_InvalidArg when the Digest response cannot be computed from the inputs (a text too
    // long or not representable in code page 1252) or Basic credentials hold a character above
    // U+00FF, Error_OutOfMemory when the encoder has no buffer.
    static HRESULT BuildAuthorization(IHTTPNavigateParams* params, const std::u16string& requestTarget,
                                      std::u16string& value);
};

}  // namespace QVIOStack
