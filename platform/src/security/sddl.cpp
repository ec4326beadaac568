// SDDL text to self-relative security descriptors, string SIDs, and the descriptor accessors.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- SIDs ----

struct SidValue {
    // The identifier authority as a number; WriteSid stores its low 48 bits, most significant byte
    // first.
    uint64_t authority = 0;  // 48 bits
    std::vector<DWORD> sub;
};

// One table row: a two-letter SDDL code with the authority and sub-authorities it expands to.
struct WellKnownSid {
    const char* abbreviation;
    uint64_t authority;
    std::vector<DWORD> sub;
};

// The abbreviations of SIDs that exist on every machine (domain-relative ones are left out: this
// machine is in no domain).
const std::vector<WellKnownSid>& WellKnownSids() {
    // Built once, on first use. ParseAbbreviation scans it linearly, and the first row whose two
    // letters match exactly wins.
    static const std::vector<WellKnownSid> table = {
        {"WD", 1, {0}},       {"CO", 3, {0}},       {"CG", 3, {1}},       {"OW", 3, {4}},
        {"NU", 5, {2}},       {"IU", 5, {4}},       {"SU", 5, {6}},       {"AN", 5, {7}},
        {"ED", 5, {9}},       {"PS", 5, {10}},      {"AU", 5, {11}},      {"RC", 5, {12}},
        {"SY", 5, {18}},      {"LS", 5, {19}},      {"NS", 5, {20}},      {"WR", 5, {33}},
        {"BA", 5, {32, 544}}, {"BU", 5, {32, 545}}, {"BG", 5, {32, 546}}, {"PU", 5, {32, 547}},
        {"AO", 5, {32, 548}}, {"SO", 5, {32, 549}}, {"PO", 5, {32, 550}}, {"BO", 5, {32, 551}},
        {"RE", 5, {32, 552}}, {"RU", 5, {32, 554}}, {"RD", 5, {32, 555}}, {"NO", 5, {32, 556}},
        {"MU", 5, {32, 558}}, {"LU", 5, {32, 559}}, {"IS", 5, {32, 568}}, {"CY", 5, {32, 569}},
        {"ER", 5, {32, 573}}, {"AC", 15, {2, 1}},   {"LW", 16, {4096}},   {"ME", 16, {8192}},
        {"MP", 16, {8448}},   {"HI", 16, {12288}},  {"SI", 16, {16384}},
    };
    return table;
}

// 8 header bytes plus 4 per sub-authority; e.g. two sub-authorities give 16.
DWORD SidLength(const SidValue& sid) { return 8 + 4 * static_cast<DWORD>(sid.sub.size()); }

// out must have room for SidLength bytes. The authority goes out most significant byte first
// (authority 5 gives 0,0,0,0,0,5), while sub-authorities are copied in host order.
void WriteSid(BYTE* out, const SidValue& sid) {
    out[0] = SID_REVISION;
    out[1] = static_cast<BYTE>(sid.sub.size());
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(sid.authority >> (8 * (5 - i)));
    for (size_t i = 0; i < sid.sub.size(); ++i) std::memcpy(out + 8 + 4 * i, &sid.sub[i], 4);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads an unsigned number (decimal, or hexadecimal after "0x") with an upper bound.
std::optional<uint64_t> ParseNumber(std::u16string_view text, uint64_t max) {
    // An empty field, such as the text between two adjacent dashes, is rejected here.
    if (text.empty()) return std::nullopt;
    unsigned base = 10;
    // The prefix needs at least one digit after it. A bare 0x stays decimal and fails on the x.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (char16_t c : text) {
        unsigned digit;
        if (IsDigit(c))
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after every digit, so value never exceeds max. The largest max used in this file
        // is 2^48 - 1, so value * 16 + 15 cannot overflow 64 bits.
        if (value > max) return std::nullopt;
    }
    return value;
}

// "S-1-<authority>-<sub>..." with up to 15 sub-authorities.
std::optional<SidValue> ParseStringSid(std::u16string_view text) {
    // Needs at least four characters, an S in either case and a dash. The rest is split on dashes,
    // keeping empty parts so that ParseNumber rejects them.
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return std::nullopt;
    std::vector<std::u16string_view> parts;
    size_t start = 2;
    while (true) {
        size_t dash = text.find(u'-', start);
        parts.push_back(text.substr(start, dash == std::u16string_view::npos ? dash : dash - start));
        if (dash == std::u16string_view::npos) break;
        start = dash + 1;
    }
    // The parts are the revision, the authority, and then up to SID_MAX_SUB_AUTHORITIES
    // sub-authorities; e.g. S-1-5-21-7 gives the parts 1, 5, 21 and 7.
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES) return std::nullopt;
    auto revision = ParseNumber(parts[0], 255);
    if (!revision || *revision != SID_REVISION) return std::nullopt;
    // The authority may be decimal or 0x hex, up to 48 bits. Each sub-authority must fit 32 bits.
    auto authority = ParseNumber(parts[1], 0xFFFFFFFFFFFFull);
    if (!authority) return std::nullopt;
    SidValue sid;
    sid.authority = *authority;
    for (size_t i = 2; i < parts.size(); ++i) {
        auto sub = ParseNumber(parts[i], 0xFFFFFFFFull);
        if (!sub) return std::nullopt;
        sid.sub.push_back(static_cast<DWORD>(*sub));
    }
    return sid;
}

// Matches exactly two characters, case-sensitively, against the table; lower-case codes are not
// recognised.
std::optional<SidValue> ParseAbbreviation(std::u16string_view text) {
    if (text.size() != 2) return std::nullopt;
    for (const auto& known : WellKnownSids()) {
        if (text[0] == static_cast<char16_t>(known.abbreviation[0]) &&
            text[1] == static_cast<char16_t>(known.abbreviation[1]))
            return SidValue{known.authority, known.sub};
    }
    return std::nullopt;
}

// An S- prefix in either case, with something after it, selects the numeric form; any other text
// must be a two-letter abbreviation.
std::optional<SidValue> ParseSidText(std::u16string_view text) {
    if (text.size() > 2 && (text[0] == u'S' || text[0] == u's') && text[1] == u'-') return ParseStringSid(text);
    return ParseAbbreviation(text);
}

// ---- ACEs and ACLs ----

struct Ace {
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    SidValue sid;
};

// present is false when the descriptor text has no such component; BuildSelfRelative then leaves
// both the present bit and the offset unset.
struct AclValue {
    bool present = false;
    bool isNull = false;  // "NO_ACCESS_CONTROL"
    WORD control = 0;     // protected / auto-inherit bits, as DACL bits
    std::vector<Ace> aces;
};

struct Code {
    const char* text;
    DWORD value;
};

// Lookup compares the whole field, so A does not match the start of AU, and the table order does
// not matter.
const Code kAceTypes[] = {
    {"A", ACCESS_ALLOWED_ACE_TYPE},  {"D", ACCESS_DENIED_ACE_TYPE},
    {"AU", SYSTEM_AUDIT_ACE_TYPE},   {"AL", SYSTEM_ALARM_ACE_TYPE},
    {"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE},
};

const Code kAceFlags[] = {
    {"CI", CONTAINER_INHERIT_ACE}, {"OI", OBJECT_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},      {"ID", INHERITED_ACE},      {"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {"FA", FAILED_ACCESS_ACE_FLAG},
};

// Some codes share a value. Because ParseCodes ORs the values together, repeated or overlapping
// codes give the same mask.
const Code kRights[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"RC", 0x00020000},
    {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000}, {"RP", 0x00000010}, {"WP", 0x00000020},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008}, {"LO", 0x00000080},
    {"DT", 0x00000040}, {"CR", 0x00000100}, {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116},
    {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006}, {"KX", 0x00020019},
    {"NR", 0x00000001}, {"NW", 0x00000002}, {"NX", 0x00000004},
};

// Compares code units exactly, so matching is case-sensitive and the lengths must be equal.
bool Equals(std::u16string_view text, const char* ascii) {
    size_t n = std::strlen(ascii);
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] != static_cast<char16_t>(ascii[i])) return false;
    return true;
}

template <size_t N>
std::optional<DWORD> Lookup(const Code (&table)[N], std::u16string_view text) {
    for (const auto& code : table)
        if (Equals(text, code.text)) return code.value;
    return std::nullopt;
}

// A run of two-letter codes ("OICI", "GRGW"); empty gives 0.
template <size_t N>
std::optional<DWORD> ParseCodes(const Code (&table)[N], std::u16string_view text) {
    // Codes are always two letters, so an odd-length run such as OIC fails.
    if (text.size() % 2) return std::nullopt;
    DWORD value = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto code = Lookup(table, text.substr(i, 2));
        if (!code) return std::nullopt;
        // The bits are ORed, so order and repeats do not matter; e.g. OICI and CIOI give the same
        // flags.
        value |= *code;
    }
    return value;
}

// "(type;flags;rights;object guid;inherit object guid;sid)" without the parentheses.
std::optional<Ace> ParseAce(std::u16string_view text) {
    std::vector<std::u16string_view> fields;
    size_t start = 0;
    while (true) {
        size_t semi = text.find(u';', start);
        // Empty fields are kept, because fields three and four must be present yet empty.
        fields.push_back(text.substr(start, semi == std::u16string_view::npos ? semi : semi - start));
        if (semi == std::u16string_view::npos) break;
        start = semi + 1;
    }
    // Exactly six fields; fewer, or extra fields after the SID, fail the ACE.
    if (fields.size() != 6) return std::nullopt;
    Ace ace;
    auto type = Lookup(kAceTypes, fields[0]);
    auto flags = ParseCodes(kAceFlags, fields[1]);
    if (!type || !flags) return std::nullopt;
    ace.type = static_cast<BYTE>(*type);
    ace.flags = static_cast<BYTE>(*flags);
    std::optional<uint64_t> mask;
    // A field starting with a digit is a numeric mask, decimal or 0x hex; anything else is a run
    // of rights codes. An empty field goes to ParseCodes and gives a mask of 0.
    if (!fields[2].empty() && IsDigit(fields[2][0]))
        mask = ParseNumber(fields[2], 0xFFFFFFFFull);
    else
        mask = ParseCodes(kRights, fields[2]);
    if (!mask) return std::nullopt;
    ace.mask = static_cast<ACCESS_MASK>(*mask);
    if (!fields[3].empty() || !fields[4].empty()) return std::nullopt;  // object ACEs: not supported
    auto sid = ParseSidText(fields[5]);
    if (!sid) return std::nullopt;
    ace.sid = *sid;
    return ace;
}

// The flags and ACEs after "D:" or "S:".
std::optional<AclValue> ParseAcl(std::u16string_view text) {
    AclValue acl;
    acl.present = true;
    size_t i = 0;
    // Flags come before the first parenthesis, in any order and any number of times; any text that
    // is not a known flag fails the component.
    while (i < text.size() && text[i] != u'(') {
        std::u16string_view rest = text.substr(i);
        if (rest.starts_with(u"NO_ACCESS_CONTROL")) {
            acl.isNull = true;
            i += 17;
        } else if (rest.starts_with(u"AI")) {
            acl.control |= SE_DACL_AUTO_INHERITED;
            i += 2;
        } else if (rest.starts_with(u"AR")) {
            acl.control |= SE_DACL_AUTO_INHERIT_REQ;
            i += 2;
        } else if (rest.starts_with(u"P")) {
            acl.control |= SE_DACL_PROTECTED;
            i += 1;
        } else {
            return std::nullopt;
        }
    }
    while (i < text.size()) {
        // Each ACE is one parenthesised group, with no nesting; any character between groups fails
        // the whole ACL.
        if (text[i] != u'(') return std::nullopt;
        size_t close = text.find(u')', i);
        if (close == std::u16string_view::npos) return std::nullopt;
        auto ace = ParseAce(text.substr(i + 1, close - i - 1));
        if (!ace) return std::nullopt;
        acl.aces.push_back(*ace);
        i = close + 1;
    }
    // NO_ACCESS_CONTROL together with any ACE is contradictory and rejected.
    if (acl.isNull && !acl.aces.empty()) return std::nullopt;
    return acl;
}

// The ACL header plus, for each ACE, 8 bytes and its SID; e.g. one ACE with a 16-byte SID gives 8
// + 24 = 32.
DWORD AclLength(const AclValue& acl) {
    DWORD length = sizeof(ACL);
    for (const auto& ace : acl.aces) length += 8 + SidLength(ace.sid);
    return length;
}

// out must hold AclLength bytes. Each ACE is written as its header, then its mask at offset 4,
// then its SID at offset 8.
void WriteAcl(BYTE* out, const AclValue& acl) {
    ACL header{};
    header.AclRevision = ACL_REVISION;
    header.AclSize = static_cast<WORD>(AclLength(acl));
    header.AceCount = static_cast<WORD>(acl.aces.size());
    std::memcpy(out, &header, sizeof(header));
    BYTE* p = out + sizeof(ACL);
    for (const auto& ace : acl.aces) {
        ACE_HEADER h{ace.type, ace.flags, static_cast<WORD>(8 + SidLength(ace.sid))};
        std::memcpy(p, &h, sizeof(h));
        std::memcpy(p + 4, &ace.mask, 4);
        WriteSid(p + 8, ace.sid);
        p += h.AceSize;
    }
}

struct Descriptor {
    std::optional<SidValue> owner, group;
    AclValue dacl, sacl;
};

// Splits the text into its "O:", "G:", "D:" and "S:" components (each at most once, any order).
std::optional<Descriptor> ParseDescriptor(std::u16string_view text) {
    Descriptor d;
    bool seen[4] = {};
    size_t i = 0;
    // A component starts with O, G, D or S followed by a colon.
    auto isComponentStart = [&](size_t at) {
        return at + 1 < text.size() && text[at + 1] == u':' &&
               (text[at] == u'O' || text[at] == u'G' || text[at] == u'D' || text[at] == u'S');
    };
    while (i < text.size()) {
        if (!isComponentStart(i)) return std::nullopt;
        char16_t kind = text[i];
        size_t begin = i + 2;
        size_t end = begin;
        int depth = 0;
        // Scans to the next component start that lies outside parentheses, so a letter-colon pair
        // inside an ACE does not end the component; e.g. O:BAG:BU splits into an owner BA and a
        // group BU.
        while (end < text.size()) {
            if (text[end] == u'(') ++depth;
            if (text[end] == u')') --depth;
            if (depth == 0 && isComponentStart(end)) break;
            ++end;
        }
        std::u16string_view value = text.substr(begin, end - begin);
        int slot = kind == u'O' ? 0 : kind == u'G' ? 1 : kind == u'D' ? 2 : 3;
        // A second component of the same kind fails the whole descriptor instead of replacing the
        // first.
        if (seen[slot]) return std::nullopt;
        seen[slot] = true;
        if (slot < 2) {
            auto sid = ParseSidText(value);
            if (!sid) return std::nullopt;
            (slot == 0 ? d.owner : d.group) = *sid;
        } else {
            auto acl = ParseAcl(value);
            if (!acl) return std::nullopt;
            (slot == 2 ? d.dacl : d.sacl) = *acl;
        }
        i = end;
    }
    return d;
}

// The block is laid out as the header, SACL, DACL, owner and group, with offsets from the block's
// start. Sizes are summed first, so the zeroed LocalAlloc block is exact. A NULL ACL sets its
// present bit but keeps offset 0.
PSECURITY_DESCRIPTOR BuildSelfRelative(const Descriptor& d, ULONG* size) {
    DWORD total = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    auto aclBytes = [](const AclValue& acl) -> DWORD { return acl.present && !acl.isNull ? AclLength(acl) : 0; };
    total += aclBytes(d.sacl) + aclBytes(d.dacl);
    if (d.owner) total += SidLength(*d.owner);
    if (d.group) total += SidLength(*d.group);
    BYTE* block = reinterpret_cast<BYTE*>(LocalAlloc(LPTR, total));
    if (!block) return nullptr;
    SECURITY_DESCRIPTOR_RELATIVE header{};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = SE_SELF_RELATIVE;
    DWORD at = sizeof(header);
    if (d.sacl.present) {
        // Each SE_DACL_* control bit sits one place below its SE_SACL_* counterpart; e.g.
        // SE_DACL_PROTECTED becomes SE_SACL_PROTECTED.
        header.Control |= SE_SACL_PRESENT | static_cast<WORD>(d.sacl.control << 1);  // DACL bits to SACL bits
        if (!d.sacl.isNull) {
            header.Sacl = at;
            WriteAcl(block + at, d.sacl);
            at += AclLength(d.sacl);
        }
    }
    if (d.dacl.present) {
        header.Control |= SE_DACL_PRESENT | d.dacl.control;
        if (!d.dacl.isNull) {
            header.Dacl = at;
            WriteAcl(block + at, d.dacl);
            at += AclLength(d.dacl);
        }
    }
    if (d.owner) {
        header.Owner = at;
        WriteSid(block + at, *d.owner);
        at += SidLength(*d.owner);
    }
    if (d.group) {
        header.Group = at;
        WriteSid(block + at, *d.group);
        at += SidLength(*d.group);
    }
    // The header is copied in last, once all the offsets are known.
    std::memcpy(block, &header, sizeof(header));
    if (size) *size = total;
    return block;
}

// ---- reading descriptors (absolute or self-relative) ----

bool IsSelfRelative(PSECURITY_DESCRIPTOR sd) {
    // The Control field is read through the relative layout. This works for both forms, because
    // Revision, Sbz1 and Control sit at the same offsets in each.
    return (static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd)->Control & SE_SELF_RELATIVE) != 0;
}

// A self-relative descriptor stores offsets, where 0 means absent; an absolute one stores
// pointers. The offset and pointer members are chosen through member pointers, so one accessor
// serves both forms.
template <class T>
T* Member(PSECURITY_DESCRIPTOR sd, DWORD SECURITY_DESCRIPTOR_RELATIVE::*offset, T* SECURITY_DESCRIPTOR::*pointer) {
    if (IsSelfRelative(sd)) {
        auto* rel = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(sd);
        DWORD off = rel->*offset;
        return off ? reinterpret_cast<T*>(static_cast<BYTE*>(sd) + off) : nullptr;
    }
    return static_cast<SECURITY_DESCRIPTOR*>(sd)->*pointer;
}

PSID OwnerOf(PSECURITY_DESCRIPTOR sd) {
    return Member<void>(sd, &SECURITY_DESCRIPTOR_RELATIVE::Owner, &SECURITY_DESCRIPTOR::Owner);
}
PSID GroupOf(PSECURITY_DESCRIPTOR sd) {
    return Member<void>(sd, &SECURITY_DESCRIPTOR_RELATIVE::Group, &SECURITY_DESCRIPTOR::Group);
}
PACL DaclOf(PSECURITY_DESCRIPTOR sd) {
    return Member<ACL>(sd, &SECURITY_DESCRIPTOR_RELATIVE::Dacl, &SECURITY_DESCRIPTOR::Dacl);
}
PACL SaclOf(PSECURITY_DESCRIPTOR sd) {
    return Member<ACL>(sd, &SECURITY_DESCRIPTOR_RELATIVE::Sacl, &SECURITY_DESCRIPTOR::Sacl);
}

// Checks only that the first byte is the descriptor revision; the rest of the layout is taken on
// trust.
bool CheckDescriptor(PSECURITY_DESCRIPTOR sd) {
    if (!sd || static_cast<const BYTE*>(sd)[0] != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    return true;
}

// Each byte is widened as unsigned, so bytes above 127 become code points 128 to 255 rather than
// being decoded as UTF-8.
std::u16string Narrow16(LPCSTR text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

}  // namespace

// After the argument check, *SecurityDescriptor is null on any failure. On success the caller
// frees the block with LocalFree, and gets its exact size when SecurityDescriptorSize is given.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize) {
    if (!StringSecurityDescriptor || !SecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *SecurityDescriptor = nullptr;
    if (StringSDRevision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    auto parsed = ParseDescriptor(std::u16string_view(StringSecurityDescriptor));
    if (!parsed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PSECURITY_DESCRIPTOR sd = BuildSelfRelative(*parsed, SecurityDescriptorSize);
    if (!sd) return FALSE;  // LocalAlloc set the error
    *SecurityDescriptor = sd;
    return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize) {
    if (!StringSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string wide = Narrow16(StringSecurityDescriptor);
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), StringSDRevision, SecurityDescriptor,
                                                                SecurityDescriptorSize);
}

// Accepts both the numeric S-1 form and a two-letter abbreviation. The SID is returned in a
// LocalAlloc block that the caller frees with LocalFree.
BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (!StringSid || !Sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto sid = ParseSidText(std::u16string_view(StringSid));
    if (!sid) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    BYTE* block = reinterpret_cast<BYTE*>(LocalAlloc(LPTR, SidLength(*sid)));
    if (!block) return FALSE;
    WriteSid(block, *sid);
    *Sid = block;
    return TRUE;
}

// Authorities of 2^32 or more are printed as 0x and twelve hex digits, smaller ones in decimal.
// E.g. authority 5 with sub-authority 7 gives S-1-5-7.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    if (!StringSid || !IsValidSid(Sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const SID* sid = static_cast<const SID*>(Sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid->IdentifierAuthority.Value[i];
    std::string text = "S-1-";
    if (authority >= (1ull << 32)) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
        text += hex;
    } else {
        text += std::to_string(authority);
    }
    for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) {
        DWORD sub;
        // Copied with memcpy so that an unaligned SID is still read safely.
        std::memcpy(&sub, reinterpret_cast<const BYTE*>(sid) + 8 + 4 * i, 4);
        text += '-';
        text += std::to_string(sub);
    }
    WCHAR* out = reinterpret_cast<WCHAR*>(LocalAlloc(LPTR, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) return FALSE;
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<WCHAR>(text[i]);
    *StringSid = out;
    return TRUE;
}

// Zeroes an absolute descriptor, so it has no owner, group or ACLs and a control of 0, then sets
// its revision.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
    static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
    if (!CheckDescriptor(pSecurityDescriptor)) return FALSE;
    if (IsSelfRelative(pSecurityDescriptor)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);  // only absolute descriptors can be changed
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    // Both bits are cleared first, so passing FALSE leaves no DACL and no leftover defaulted flag.
    sd->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    sd->Dacl = nullptr;
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        sd->Dacl = pDacl;
        if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
    }
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return pSecurityDescriptor && static_cast<const BYTE*>(pSecurityDescriptor)[0] == SECURITY_DESCRIPTOR_REVISION;
}

// In the self-relative form the parts may sit in any order, so the length is where the furthest
// part ends. E.g. a 20-byte header, a DACL at 20 of size 28, and an owner at 48 of 16 bytes give
// 64.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    if (!IsValidSecurityDescriptor(pSecurityDescriptor)) return 0;
    if (!IsSelfRelative(pSecurityDescriptor)) return sizeof(SECURITY_DESCRIPTOR);
    auto* rel = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor);
    DWORD end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    if (rel->Owner) end = std::max<DWORD>(end, rel->Owner + GetLengthSid(OwnerOf(pSecurityDescriptor)));
    if (rel->Group) end = std::max<DWORD>(end, rel->Group + GetLengthSid(GroupOf(pSecurityDescriptor)));
    if (rel->Dacl) end = std::max<DWORD>(end, rel->Dacl + DaclOf(pSecurityDescriptor)->AclSize);
    if (rel->Sacl) end = std::max<DWORD>(end, rel->Sacl + SaclOf(pSecurityDescriptor)->AclSize);
    return end;
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSECURITY_DESCRIPTOR_CONTROL pControl,
                                  LPDWORD lpdwRevision) {
    if (!CheckDescriptor(pSecurityDescriptor) || !pControl || !lpdwRevision) return FALSE;
    *pControl = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control;
    *lpdwRevision = static_cast<const BYTE*>(pSecurityDescriptor)[0];
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted) {
    if (!CheckDescriptor(pSecurityDescriptor) || !lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return FALSE;
    WORD control = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control;
    *lpbDaclPresent = (control & SE_DACL_PRESENT) ? TRUE : FALSE;
    // When no DACL is present, *pDacl and *lpbDaclDefaulted are left as the caller set them.
    if (*lpbDaclPresent) {
        *pDacl = DaclOf(pSecurityDescriptor);
        *lpbDaclDefaulted = (control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent, PACL* pSacl,
                               LPBOOL lpbSaclDefaulted) {
    if (!CheckDescriptor(pSecurityDescriptor) || !lpbSaclPresent || !pSacl || !lpbSaclDefaulted) return FALSE;
    WORD control = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control;
    *lpbSaclPresent = (control & SE_SACL_PRESENT) ? TRUE : FALSE;
    // When no SACL is present, *pSacl and *lpbSaclDefaulted are left as the caller set them.
    if (*lpbSaclPresent) {
        *pSacl = SaclOf(pSecurityDescriptor);
        *lpbSaclDefaulted = (control & SE_SACL_DEFAULTED) ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted) {
    if (!CheckDescriptor(pSecurityDescriptor) || !pOwner || !lpbOwnerDefaulted) return FALSE;
    *pOwner = OwnerOf(pSecurityDescriptor);
    *lpbOwnerDefaulted =
        (static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup, LPBOOL lpbGroupDefaulted) {
    if (!CheckDescriptor(pSecurityDescriptor) || !pGroup || !lpbGroupDefaulted) return FALSE;
    *pGroup = GroupOf(pSecurityDescriptor);
    *lpbGroupDefaulted =
        (static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control & SE_GROUP_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

// Steps from ACE to ACE by each AceSize, checking that every step stays inside AclSize. A damaged
// list therefore fails with ERROR_INVALID_ACL instead of walking out of the ACL.
BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
    if (!pAcl || !pAce || dwAceIndex >= pAcl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* p = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
    BYTE* end = reinterpret_cast<BYTE*>(pAcl) + pAcl->AclSize;
    for (DWORD i = 0; i < dwAceIndex; ++i) {
        WORD size;
        std::memcpy(&size, p + 2, 2);
        if (size < sizeof(ACE_HEADER) || p + size > end) {
            SetLastError(ERROR_INVALID_ACL);
            return FALSE;
        }
        p += size;
    }
    // Even the chosen ACE's header must fit before AclSize ends.
    if (p + sizeof(ACE_HEADER) > end) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    *pAce = p;
    return TRUE;
}

// Checks only the revision and the sub-authority count, not the size of the memory behind the SID.
BOOL IsValidSid(PSID pSid) {
    const SID* sid = static_cast<const SID*>(pSid);
    return sid && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID pSid) {
    if (!IsValidSid(pSid)) {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    return 8 + 4u * static_cast<const SID*>(pSid)->SubAuthorityCount;
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD n = GetLengthSid(pSid1);
    // GetLengthSid sets no error on success, so the last error is cleared here; a FALSE that means
    // the SIDs differ then reads as success, not as a stale error.
    SetLastError(ERROR_SUCCESS);
    return n == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}
