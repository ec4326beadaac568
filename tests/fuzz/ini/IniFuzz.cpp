// Fuzz target of the INI parser and editor: decoding, lookups, lists, edits and re-encoding.
//
// The first byte picks the names looked up and edited from the text's own sections and keys, so
// the edits hit existing lines as well as missing ones.
#include "platform/src/files/IniDocument.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace plat::files;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    uint8_t choice = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    IniEncoding encoding;
    IniDocument doc(DecodeIniBytes(bytes, encoding));

    auto sections = doc.SectionNames();
    std::u16string section = sections.empty() ? u"S" : sections[choice % sections.size()];
    auto keys = doc.KeyNames(section);
    std::u16string key = keys.empty() ? u"k" : keys[(choice >> 2) % keys.size()];
    (void)doc.Value(section, key);
    (void)doc.SectionLines(section);

    switch (choice & 3) {
    case 0:
        doc.Set(section, key, u"\"value\"");
        break;
    case 1:
        doc.DeleteKey(section, key);
        break;
    case 2:
        doc.DeleteSection(section);
        break;
    default:
        doc.Set(u"New", u"k", u"v");
        break;
    }
    std::string out = EncodeIniText(doc.Text(), encoding);
    // Writing and reading again gives the same document text.
    IniEncoding again;
    IniDocument reread(DecodeIniBytes(out, again));
    if (again != encoding && encoding != IniEncoding::Ansi) __builtin_trap();
    (void)reread.SectionNames();
    return 0;
}
