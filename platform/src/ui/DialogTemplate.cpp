// Dialog templates read from memory: the plain and the extended layout, every read bounded by the
// template's size.
#include "platform/dialogtemplate.h"

#include <cstring>

namespace plat::ui {
namespace {

constexpr uint32_t kSetFont = 0x40;  // DS_SETFONT

// Cursor over a little-endian byte buffer: each read checks the bytes that remain and returns
// false when they run out, and ParseDialogTemplate stops at the first false.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Reads two bytes low first; the bytes 0x34, 0x12 give 0x1234.
    bool Word(uint16_t& value) {
        // The sizes are unsigned, so the remaining count is only meaningful while m_pos has not
        // passed m_size; with fewer than two bytes left the read fails and m_pos stays where it
        // was.
        if (m_size - m_pos < 2 || m_pos > m_size) return false;
        value = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    // A dword is two words, the low one first. If the high word is missing, the low word has
    // already been consumed.
    bool Dword(uint32_t& value) {
        uint16_t low, high;
        if (!Word(low) || !Word(high)) return false;
        value = low | (static_cast<uint32_t>(high) << 16);
        return true;
    }
    // Reinterprets the word as two's complement, so 0xFFFF becomes -1. Coordinates and sizes in a
    // template can be negative.
    bool Short(int16_t& value) {
        uint16_t word;
        if (!Word(word)) return false;
        value = static_cast<int16_t>(word);
        return true;
    }
    bool Byte(uint8_t& value) {
        if (m_pos >= m_size) return false;
        value = m_data[m_pos++];
        return true;
    }
    // Reads a zero-terminated UTF-16 string. The terminator is consumed but not stored. Running
    // off the end without a terminator is a failure, not a truncated string.
    bool Text(std::u16string& text) {
        text.clear();
        for (;;) {
            uint16_t c;
            if (!Word(c)) return false;
            if (c == 0) return true;
            text.push_back(static_cast<char16_t>(c));
        }
    }
    // A name-or-ordinal field. A first word of 0 means no id. A first word of 0xFFFF means the
    // next word is a numeric ordinal. Any other first word is the first character of a
    // zero-terminated name.
    bool Id(TemplateId& id) {
        uint16_t first;
        if (!Word(first)) return false;
        id = TemplateId{};
        if (first == 0) return true;
        if (first == 0xFFFF) {
            id.isOrdinal = true;
            return Word(id.ordinal);
        }
        id.text.push_back(static_cast<char16_t>(first));
        std::u16string rest;
        if (!Text(rest)) return false;
        id.text += rest;
        return true;
    }
    // Checks that m_pos is within the buffer before subtracting, so the unsigned difference cannot
    // wrap.
    bool Bytes(size_t n, std::vector<uint8_t>& out) {
        if (m_pos > m_size || m_size - m_pos < n) return false;
        out.assign(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return true;
    }
    // Rounds the position up to the next multiple of 4, measured from the start of the buffer: 13
    // becomes 16 and 16 stays 16. It fails if that point lies past the end.
    bool AlignDword() {
        size_t aligned = (m_pos + 3) & ~size_t(3);
        if (aligned > m_size) return false;
        m_pos = aligned;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

// Parses a plain or extended dialog template into out, which is reset first. On failure it returns
// false and out keeps whatever fields were filled before the failing read.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out) {
    out = DialogTemplateInfo{};
    if (!data) return false;
    Reader in(static_cast<const uint8_t*>(data), size);
    uint16_t version = 0, signature = 0, count = 0;
    {
        // A separate reader is used so that the probe does not consume a plain template's first
        // dword, which is its style. Only version 1 followed by signature 0xFFFF marks the
        // extended layout.
        Reader peek(static_cast<const uint8_t*>(data), size);
        if (!peek.Word(version) || !peek.Word(signature)) return false;
    }
    out.extended = version == 1 && signature == 0xFFFF;
    if (out.extended) {
        // These reads only step over the two words the probe already read, so they cannot fail.
        in.Word(version);
        in.Word(signature);
        // The extended header orders help id, extended style, style. The plain one has style first
        // and then extended style.
        if (!in.Dword(out.helpId) || !in.Dword(out.exStyle) || !in.Dword(out.style)) return false;
    } else {
        if (!in.Dword(out.style) || !in.Dword(out.exStyle)) return false;
    }
    // count is the number of items that follow. The rest of the header is the position and size of
    // the dialog.
    if (!in.Word(count) || !in.Short(out.x) || !in.Short(out.y) || !in.Short(out.cx) || !in.Short(out.cy)) return false;
    if (!in.Id(out.menu) || !in.Id(out.windowClass) || !in.Text(out.title)) return false;
    // The font block exists only when the style carries the set-font bit. The extended layout adds
    // weight, italic and charset between the point size and the face name.
    if (out.style & kSetFont) {
        out.hasFont = true;
        if (!in.Word(out.pointSize)) return false;
        if (out.extended && (!in.Word(out.weight) || !in.Byte(out.italic) || !in.Byte(out.charset))) return false;
        if (!in.Text(out.face)) return false;
    }
    // The reservation is capped at 256 so that a large declared count in a short buffer does not
    // allocate up front. Items past 256 still append normally.
    out.items.reserve(count < 256 ? count : 256);
    for (uint16_t i = 0; i < count; ++i) {
        DialogItem item;
        // Every item starts on a 4-byte boundary from the start of the template.
        if (!in.AlignDword()) return false;
        if (out.extended) {
            if (!in.Dword(item.helpId) || !in.Dword(item.exStyle) || !in.Dword(item.style)) return false;
        } else {
            if (!in.Dword(item.style) || !in.Dword(item.exStyle)) return false;
        }
        if (!in.Short(item.x) || !in.Short(item.y) || !in.Short(item.cx) || !in.Short(item.cy)) return false;
        if (out.extended) {
            // Item ids are 32 bits in the extended layout and 16 bits in the plain one.
            if (!in.Dword(item.id)) return false;
        } else {
            uint16_t id;
            if (!in.Word(id)) return false;
            item.id = id;
        }
        if (!in.Id(item.windowClass) || !in.Id(item.text)) return false;
        uint16_t extra = 0;
        if (!in.Word(extra)) return false;
        // a plain template's count includes its own word
        size_t bytes = out.extended ? extra : (extra >= 2 ? extra - 2u : 0u);
        if (bytes && !in.Bytes(bytes, item.creationData)) return false;
        out.items.push_back(std::move(item));
    }
    return true;
}

}  // namespace plat::ui
