// SDDL to self-relative security descriptors: owners, groups, DACLs and SACLs with their ACEs,
// well-known and string SIDs, and malformed texts failing as Windows fails them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Cuts each UTF-16 unit to one char. This is enough for the ASCII texts used in failure messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::u16string SidText(PSID sid) {
    if (!sid) return u"<none>";
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return u"<bad sid>";
    std::u16string result(text);
    LocalFree(reinterpret_cast<HLOCAL>(text));
    return result;
}

// "type/flags/mask/sid" for each ACE of an access list.
std::vector<std::u16string> Describe(PACL acl) {
    std::vector<std::u16string> out;
    // A null list gives an empty vector. The loop stops at the first ACE that cannot be read.
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        LPVOID raw = nullptr;
        if (!GetAce(acl, i, &raw)) break;
        // Allowed, denied and audit ACEs all share the layout of header, mask and SidStart, so one
        // cast reads all of them.
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        char buffer[64];
        // For example, type 0, flags 0x03 and mask 0x1F01FF print as "0/03/001F01FF/".
        std::snprintf(buffer, sizeof buffer, "%u/%02X/%08X/", ace->Header.AceType, ace->Header.AceFlags, ace->Mask);
        std::string head(buffer);
        out.push_back(std::u16string(head.begin(), head.end()) + SidText(&ace->SidStart));
    }
    return out;
}

// Owns one converted descriptor and frees it with LocalFree when destroyed. The last error is
// captured right after the conversion, so later calls cannot overwrite it.
class Descriptor {
public:
    explicit Descriptor(const std::u16string& sddl) {
        // m_size receives the length of the self-relative block.
        m_ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_sd, &m_size);
        m_error = GetLastError();
    }
    ~Descriptor() {
        if (m_sd) LocalFree(reinterpret_cast<HLOCAL>(m_sd));
    }
    PSECURITY_DESCRIPTOR m_sd = nullptr;
    ULONG m_size = 0;
    BOOL m_ok = FALSE;
    DWORD m_error = 0;
};

TEST(SddlTest, ParsesOwnerGroupDaclAndSacl) {
    // Owner BA and group SY. The DACL is protected and auto-inherited and holds three ACEs. The
    // SACL holds one audit ACE for Everyone.
    Descriptor d(u"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(D;;0x1F01FF;;;S-1-5-21-1-2-3-500)(A;CIIO;GRGX;;;AU)"
                 u"S:(AU;SAFA;WD;;;WD)");
    ASSERT_TRUE(d.m_ok);
    ASSERT_TRUE(IsValidSecurityDescriptor(d.m_sd));
    EXPECT_EQ(GetSecurityDescriptorLength(d.m_sd), d.m_size);

    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(d.m_sd, &owner, &defaulted));
    EXPECT_EQ(SidText(owner), u"S-1-5-32-544");
    ASSERT_TRUE(GetSecurityDescriptorGroup(d.m_sd, &group, &defaulted));
    EXPECT_EQ(SidText(group), u"S-1-5-18");

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(d.m_sd, &control, &revision));
    EXPECT_EQ(revision, 1u);
    // The converter always yields one self-relative block. P and AI in the text become the
    // protected and auto-inherited bits.
    const WORD expected = SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED |
                          SE_SACL_PRESENT;
    EXPECT_EQ(control, expected);

    BOOL present = FALSE;
    PACL dacl = nullptr, sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(d.m_sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    // Worked values: FA maps to 0x1F01FF. OICI is 0x01 | 0x02 = 03 and CIIO is 0x02 | 0x08 = 0A.
    // GRGX is 0x80000000 | 0x20000000 = A0000000. The deny ACE has type 1.
    EXPECT_EQ(Describe(dacl), (std::vector<std::u16string>{u"0/03/001F01FF/S-1-5-18",
                                                            u"1/00/001F01FF/S-1-5-21-1-2-3-500",
                                                            u"0/0A/A0000000/S-1-5-11"}));
    ASSERT_TRUE(GetSecurityDescriptorSacl(d.m_sd, &present, &sacl, &defaulted));
    EXPECT_TRUE(present);
    // The audit ACE has type 2. SA | FA gives 0x40 | 0x80 = C0. As a right, WD means WRITE_DAC
    // (0x40000), while as a SID it means Everyone.
    EXPECT_EQ(Describe(sacl), (std::vector<std::u16string>{u"2/C0/00040000/S-1-1-0"}));
}

TEST(SddlTest, WellKnownAbbreviations) {
    struct {
        const char16_t* abbreviation;
        const char16_t* sid;
    } cases[] = {{u"SY", u"S-1-5-18"}, {u"BA", u"S-1-5-32-544"}, {u"WD", u"S-1-1-0"},      {u"AU", u"S-1-5-11"},
                 {u"IU", u"S-1-5-4"},  {u"LS", u"S-1-5-19"},     {u"NS", u"S-1-5-20"},     {u"BU", u"S-1-5-32-545"},
                 {u"PU", u"S-1-5-32-547"}, {u"RD", u"S-1-5-32-555"}, {u"CO", u"S-1-3-0"}, {u"HI", u"S-1-16-12288"}};
    // Each abbreviation, whether read as an owner or parsed as a standalone SID string, must give
    // the same SID.
    for (const auto& c : cases) {
        Descriptor d(std::u16string(u"O:") + c.abbreviation);
        ASSERT_TRUE(d.m_ok) << Narrow(c.abbreviation);
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        ASSERT_TRUE(GetSecurityDescriptorOwner(d.m_sd, &owner, &defaulted));
        EXPECT_EQ(SidText(owner), c.sid);
        PSID parsed = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.abbreviation, &parsed));
        EXPECT_TRUE(EqualSid(parsed, owner));
        LocalFree(reinterpret_cast<HLOCAL>(parsed));
    }
}

TEST(SddlTest, NullAndEmptyDacls) {
    Descriptor none(u"D:NO_ACCESS_CONTROL");
    ASSERT_TRUE(none.m_ok);
    BOOL present = FALSE, defaulted = FALSE;
    // Starts from a non-null value to show that a null DACL is really written back.
    PACL dacl = reinterpret_cast<PACL>(&none);
    ASSERT_TRUE(GetSecurityDescriptorDacl(none.m_sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);  // everyone may do everything

    Descriptor empty(u"D:");
    ASSERT_TRUE(empty.m_ok);
    ASSERT_TRUE(GetSecurityDescriptorDacl(empty.m_sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    ASSERT_NE(dacl, nullptr);  // nobody may do anything
    EXPECT_EQ(dacl->AceCount, 0);

    Descriptor ownerOnly(u"O:SY");
    ASSERT_TRUE(ownerOnly.m_ok);
    ASSERT_TRUE(GetSecurityDescriptorDacl(ownerOnly.m_sd, &present, &dacl, &defaulted));
    // With no D: part, the descriptor has no DACL at all, which differs from both the null and the
    // empty DACL above.
    EXPECT_FALSE(present);
}

TEST(SddlTest, MalformedTextFailsWithInvalidParameter) {
    // The last three texts put ACEs after NO_ACCESS_CONTROL, use an unknown DACL flag letter, and
    // add trailing text after the last ACE.
    const char16_t* cases[] = {
        u"X:BA",                       // unknown component
        u"O:XX",                       // unknown abbreviation
        u"O:BAO:SY",                   // owner twice
        u"D:(A;;GA;;;SY",              // unclosed ACE
        u"D:(A;;GA;;SY)",              // five fields
        u"D:(Q;;GA;;;SY)",             // unknown ACE type
        u"D:(A;XY;GA;;;SY)",           // unknown flag
        u"D:(A;;ZZ;;;SY)",             // unknown right
        u"D:(A;;0x1FFFFFFFF;;;SY)",    // mask beyond 32 bits
        u"D:(A;;GA;;;S-2-5-18)",       // SID revision 2
        u"D:(A;;GA;;;S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16)",  // 16 sub-authorities
        u"D:(OA;;GA;bf967aba-0de6-11d0-a285-00aa003049e2;;SY)",     // object ACEs are not supported
        u"D:NO_ACCESS_CONTROL(A;;GA;;;SY)",
        u"D:Z(A;;GA;;;SY)",
        u"D:(A;;GA;;;SY)junk",
    };
    for (const char16_t* text : cases) {
        // Clears the last error first, so ERROR_INVALID_PARAMETER must come from the conversion
        // itself.
        SetLastError(0);
        Descriptor d(text);
        EXPECT_FALSE(d.m_ok) << Narrow(text);
        EXPECT_EQ(d.m_error, ERROR_INVALID_PARAMETER) << Narrow(text);
        EXPECT_EQ(d.m_sd, nullptr);
    }
}

TEST(SddlTest, ArgumentsAndRevision) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    SetLastError(0);
    // Revision 2 is refused with ERROR_UNKNOWN_REVISION. A null text is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", 2, &sd, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The text "O:BAD:" reads as owner BA followed by a DACL. It is not an owner named BAD.
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("O:BAD:(A;;GA;;;S-1-5-32-544)", SDDL_REVISION_1,
                                                                    &sd, nullptr));
    LocalFree(reinterpret_cast<HLOCAL>(sd));

    PSID sid = nullptr;
    // An authority too large for decimal form is written in hex. The length is 8 bytes for
    // revision, count and the 6-byte authority, plus 4 for the one sub-authority, giving 12.
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-0x123456789ABC-7", &sid));
    EXPECT_EQ(SidText(sid), u"S-1-0x123456789ABC-7");
    EXPECT_EQ(GetLengthSid(sid), 12u);
    LocalFree(reinterpret_cast<HLOCAL>(sid));
    SetLastError(0);
    // A non-numeric sub-authority fails with ERROR_INVALID_SID.
    EXPECT_FALSE(ConvertStringSidToSidW(u"S-1-5-x", &sid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
}

TEST(SddlTest, AbsoluteDescriptors) {
    SECURITY_DESCRIPTOR sd;
    // Revision 2 is refused for a new absolute descriptor.
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    Descriptor source(u"D:(A;;GA;;;WD)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(source.m_sd, &present, &dacl, &defaulted));
    // An absolute descriptor keeps the DACL by pointer, so back equals dacl and source must
    // outlive sd. The defaulted flag passed here is read back below.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, dacl, TRUE));
    PACL back = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &back, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_TRUE(defaulted);
    EXPECT_EQ(back, dacl);
    SetLastError(0);
    EXPECT_FALSE(SetSecurityDescriptorDacl(source.m_sd, FALSE, nullptr, FALSE));  // self-relative ones are fixed
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
}

}  // namespace
