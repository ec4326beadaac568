// Reading a Basic or Digest challenge and building the "Authorization" value that answers it.
#include "iostack/HTTPAuthentication.h"

#include "foundation/utils/Md5.h"
#include "iostack/Base64.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"

namespace QVIOStack {
namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// Folds only the ASCII letters A to Z, so names compare without case while any other character
// must match exactly.
WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Strips only spaces and tabs; a line break or other whitespace stays part of the text.
std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A quoted parameter of the Digest value. A quote or backslash is escaped; a line break, which
// would end the header, is dropped.
void AppendQuoted(std::u16string& out, const char16_t* name, std::u16string_view value) {
    out += name;
    out += u"=\"";
    for (WCHAR c : value) {
        if (c == u'\r' || c == u'\n') continue;
        if (c == u'"' || c == u'\\') out += u'\\';
        out += c;
    }
    out += u'"';
}

}  // namespace

// Walks "name=value" pairs separated by commas: names are trimmed and lower-cased, quoted values
// unescaped, bare values trimmed. For `realm="a\"b", nonce=x` the map holds realm = a"b and nonce
// = x.
CHTTPAuthentication::ChallengeParameters CHTTPAuthentication::ParseParameters(std::u16string_view text) {
    ChallengeParameters parameters;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (IsBlank(text[pos]) || text[pos] == u',')) ++pos;
        if (pos >= text.size()) break;
        size_t nameStart = pos;
        while (pos < text.size() && text[pos] != u'=' && text[pos] != u',') ++pos;
        std::u16string_view name = Trim(text.substr(nameStart, pos - nameStart));
        // The word's position is left at its comma or the end, so the next pass skips the comma
        // and reads on.
        if (pos >= text.size() || text[pos] == u',') continue;  // a word without "=" carries nothing
        ++pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        std::u16string value;
        if (pos < text.size() && text[pos] == u'"') {
            ++pos;
            while (pos < text.size() && text[pos] != u'"') {
                // A backslash takes the following character as it is; a backslash that is the last
                // character is kept as an ordinary character.
                if (text[pos] == u'\\' && pos + 1 < text.size()) ++pos;
                value += text[pos++];
            }
            // An unclosed quote runs to the end of the text; anything after a closing quote up to
            // the next comma is dropped.
            if (pos < text.size()) ++pos;  // the closing quote
            while (pos < text.size() && text[pos] != u',') ++pos;
        } else {
            size_t valueStart = pos;
            while (pos < text.size() && text[pos] != u',') ++pos;
            value = Trim(text.substr(valueStart, pos - valueStart));
        }
        // The value of an empty name such as "=x" has already been read past, so the pairs after
        // it stay aligned; only the pair is dropped.
        if (name.empty()) continue;
        std::u16string key(name);
        for (WCHAR& c : key) c = Lower(c);
        // A repeated name keeps the value of its last occurrence.
        parameters[key] = std::move(value);
    }
    return parameters;
}

LONG CHTTPAuthentication::SchemeForQop(std::u16string_view qop) {
    bool auth = false;
    bool authInt = false;
    size_t pos = 0;
    // Running to pos equal to the size reads the element after the last comma too; an empty qop
    // yields one empty option that matches nothing.
    while (pos <= qop.size()) {
        size_t comma = qop.find(u',', pos);
        if (comma == std::u16string_view::npos) comma = qop.size();
        std::u16string_view option = Trim(qop.substr(pos, comma - pos));
        if (EqualsIgnoringCase(option, u"auth")) auth = true;
        else if (EqualsIgnoringCase(option, u"auth-int")) authInt = true;
        pos = comma + 1;
    }
    // "auth" wins over "auth-int" whatever their order, so "auth-int, auth" gives DigestAuth; no
    // known option at all means Digest without qop.
    if (auth) return HTTPAuthScheme_DigestAuth;
    if (authInt) return HTTPAuthScheme_DigestAuthInt;
    return HTTPAuthScheme_Digest;
}

bool CHTTPAuthentication::ReadChallenge(std::u16string_view challenge, IHTTPNavigateParams* params) {
    if (!params) return false;
    // The scheme is the text before the first space, so a bare "Basic" or "Digest" with no
    // parameters is refused here.
    size_t blank = challenge.find(u' ');
    if (blank == std::u16string_view::npos) return false;
    std::u16string_view scheme = challenge.substr(0, blank);
    if (EqualsIgnoringCase(scheme, u"Basic")) {
        // Basic needs no parameter from the challenge: only the scheme is stored, realm and the
        // rest are left as they were.
        params->SetAuthScheme(HTTPAuthScheme_Basic);
        return true;
    }
    if (!EqualsIgnoringCase(scheme, u"Digest")) return false;
    ChallengeParameters parameters = ParseParameters(challenge.substr(blank + 1));
    auto get = [&parameters](const char16_t* name) {
        auto it = parameters.find(name);
        return it == parameters.end() ? std::u16string() : it->second;
    };
    // The value has lost its quotes in the parser; a token may still carry stray ones.
    std::u16string algorithm = get(u"algorithm");
    std::erase(algorithm, u'"');
    // A missing algorithm counts as MD5; any other one refuses the challenge before anything in
    // the parameters is changed.
    if (!Trim(algorithm).empty() && !EqualsIgnoringCase(Trim(algorithm), u"MD5")) return false;
    // A missing realm, nonce or opaque is stored as an empty text.
    params->SetAuthScheme(SchemeForQop(get(u"qop")));
    params->SetRealm(get(u"realm").c_str());
    params->SetNonce(get(u"nonce").c_str());
    params->SetOpaque(get(u"opaque").c_str());
    return true;
}

std::vector<std::u16string> CHTTPAuthentication::SplitChallenges(std::string_view rawHeader) {
    // The header lines, folded continuation lines joined to the line they continue; the status
    // line is skipped and an empty line ends the header.
    std::vector<std::string> lines;
    // The first line is the status line; a header without any line break has no header lines at
    // all.
    size_t pos = rawHeader.find('\n');
    pos = pos == std::string_view::npos ? rawHeader.size() : pos + 1;
    while (pos < rawHeader.size()) {
        size_t end = rawHeader.find('\n', pos);
        if (end == std::string_view::npos) end = rawHeader.size();
        std::string_view line = rawHeader.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line ends the header, so the body is never scanned for challenges.
        if (line.empty()) break;
        // A line starting with a blank is joined to the previous line with one space; before any
        // header line it starts a line of its own.
        if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
            lines.back() += ' ';
            lines.back() += line;
        } else {
            lines.emplace_back(line);
        }
    }

    std::vector<std::u16string> challenges;
    for (const std::string& line : lines) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::u16string name = CHTTPResponseParser::FromCp1252(line.data(), colon);
        // Every "WWW-Authenticate" line is read, so challenges sent in several lines are all
        // collected in their order.
        if (!EqualsIgnoringCase(Trim(name), u"WWW-Authenticate")) continue;
        std::u16string value = CHTTPResponseParser::FromCp1252(line.data() + colon + 1, line.size() - colon - 1);
        // The value is a list of elements separated by commas outside quoted strings. An element
        // that starts with a word followed by a blank and no "=" (or is a word alone) starts a
        // challenge; any other element is a parameter of the challenge before it.
        size_t at = 0;
        // Reset for each header line: parameters that come before any scheme in a line belong to
        // no challenge and are dropped.
        bool inChallenge = false;
        // The element after the last comma is read too; stepping past the end ends the loop.
        while (at <= value.size()) {
            size_t start = at;
            bool quoted = false;
            while (at < value.size() && (quoted || value[at] != u',')) {
                // Commas inside quotes do not split; a backslash inside quotes skips the next
                // character, so an escaped quote does not end the quoted part.
                if (value[at] == u'"') quoted = !quoted;
                else if (quoted && value[at] == u'\\' && at + 1 < value.size()) ++at;
                ++at;
            }
            std::u16string_view element = Trim(std::u16string_view(value).substr(start, at - start));
            ++at;
            if (element.empty()) continue;
            size_t word = 0;
            while (word < element.size() && !IsBlank(element[word]) && element[word] != u'=') ++word;
            size_t next = word;
            while (next < element.size() && IsBlank(element[next])) ++next;
            // For `Digest realm="x"` the word is "Digest" and 'r' follows the blank: a challenge.
            // For `nonce="y"` the word stops at '=': a parameter. For `realm = "x"` '=' follows
            // the blank: a parameter. A word alone is a challenge.
            bool startsChallenge = word > 0 && (word == element.size() || (next > word && element[next] != u'='));
            if (startsChallenge) {
                std::u16string challenge(element.substr(0, word));
                if (next < element.size()) {
                    challenge += u' ';
                    challenge += element.substr(next);
                }
                challenges.push_back(std::move(challenge));
                inChallenge = true;
            } else if (inChallenge) {
                std::u16string& current = challenges.back();
                // The first parameter after a bare scheme follows a space, later ones a comma, so
                // `Digest realm="x"` then `nonce="y"` become `Digest realm="x", nonce="y"` with
                // the quotes kept for ParseParameters.
                current += current.find(u' ') == std::u16string::npos ? u" " : u", ";
                current += element;
            }
        }
    }
    return challenges;
}

bool CHTTPAuthentication::ReadChallenges(std::string_view rawHeader, IHTTPNavigateParams* params) {
    if (!params) return false;
    std::vector<std::u16string> challenges = SplitChallenges(rawHeader);
    auto schemeOf = [](const std::u16string& challenge) {
        return std::u16string_view(challenge).substr(0, challenge.find(u' '));
    };
    // Digest is preferred over Basic whatever order the server gives; a Digest challenge that is
    // refused, such as one with another algorithm, makes way for the next one.
    for (const std::u16string& challenge : challenges)
        if (EqualsIgnoringCase(schemeOf(challenge), u"Digest") && ReadChallenge(challenge, params)) return true;
    for (const std::u16string& challenge : challenges)
        if (EqualsIgnoringCase(schemeOf(challenge), u"Basic") && ReadChallenge(challenge, params)) return true;
    return false;
}

HRESULT CHTTPAuthentication::BuildAuthorization(IHTTPNavigateParams* params, const std::u16string& requestTarget,
                                                std::u16string& value) {
    // The value stays empty for every result but S_OK.
    value.clear();
    if (!params) return Error_InvalidArg;
    LONG scheme = params->GetAuthScheme();
    const WCHAR* user = params->GetUserNameW();
    const WCHAR* password = params->GetPassword();
    // A null user name or password is used as an empty one.
    std::u16string userName = user ? user : u"";
    if (scheme == HTTPAuthScheme_Basic) {
        std::u16string credentials = userName + u":" + (password ? password : u"");
        // The encoder keeps the low 8 bits of each character: a character above U+00FF would
        // send other credentials than the ones given.
        for (WCHAR c : credentials)
            if (c > 0xFF) return Error_InvalidArg;
        QVCrypt::CBase64<WCHAR> encoded(credentials.c_str());
        if (!encoded.GetText()) return Error_OutOfMemory;
        value = std::u16string(u"Basic ") + encoded.GetText();
        return S_OK;
    }
    // Any scheme that is neither Basic nor in the Digest range returns S_FALSE and sends no
    // Authorization.
    if (scheme < HTTPAuthScheme_Digest || scheme > HTTPAuthScheme_DigestAuthInt) return S_FALSE;

    std::u16string method;
    if (!params->GetHTTPMethodText(method)) return Error_InvalidArg;
    // Spaces are removed from the method text before it enters the digest.
    std::erase(method, u' ');
    bool withQop = scheme != HTTPAuthScheme_Digest;
    // DigestAuth sends qop=auth and DigestAuthInt qop=auth-int; plain Digest sends no qop, nc or
    // cnonce, and its qop and nonce count enter the digest empty.
    std::u16string qop = scheme == HTTPAuthScheme_DigestAuth ? u"auth" : withQop ? u"auth-int" : u"";
    // The nonce count is advanced only when a qop is sent, so building a plain Digest value leaves
    // it as it is.
    std::u16string nonceCount = withQop ? std::u16string(params->IncrNonceCount()) : std::u16string();
    std::u16string cnonce = params->GetCNonce();
    // Only "auth-int" covers the body; it is the body the request carries.
    const BYTE* body = nullptr;
    DWORD bodyLength = 0;
    if (scheme == HTTPAuthScheme_DigestAuthInt && params->GetData()) {
        body = static_cast<const BYTE*>(params->GetData());
        bodyLength = params->GetDataLength(nullptr);
    }
    QVUtils::MD5 digest(params->GetNonce(), cnonce.c_str(), userName.c_str(), params->GetRealm(),
                        password ? password : u"", qop.c_str(), requestTarget.c_str(), method.c_str(),
                        nonceCount.c_str(), body, bodyLength);
    // A response computed from a refused input would be wrong: no request is built with it.
    if (FAILED(digest.GetResult())) return Error_InvalidArg;
    std::u16string response = digest.GetHexDigest();
    // A response of any other length than 32 hex digits is refused like a failed digest.
    if (response.size() != 32) return Error_InvalidArg;

    value = u"Digest ";
    AppendQuoted(value, u"username", userName);
    value += u", ";
    AppendQuoted(value, u"realm", params->GetRealm());
    value += u", ";
    AppendQuoted(value, u"nonce", params->GetNonce());
    value += u", ";
    AppendQuoted(value, u"uri", requestTarget);
    // Algorithm, qop and nc are sent as bare tokens; the other parameters are quoted.
    value += u", algorithm=MD5";
    if (withQop) {
        value += u", qop=" + qop;
        value += u", nc=" + nonceCount;
        value += u", ";
        AppendQuoted(value, u"cnonce", cnonce);
    }
    value += u", ";
    AppendQuoted(value, u"response", response);
    // A challenge without opaque gets none back: servers refuse an empty one they did not give.
    const WCHAR* opaque = params->GetOpaque();
    if (opaque && *opaque) {
        value += u", ";
        AppendQuoted(value, u"opaque", opaque);
    }
    return S_OK;
}

}  // namespace QVIOStack
