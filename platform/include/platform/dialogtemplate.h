// Reads a dialog template (the plain DLGTEMPLATE layout or the extended one) from memory, with
// every read checked against the template's size. Pure and reentrant: the dialog manager uses it,
// and so does the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::ui {

// A name or ordinal field of a template (sz_Or_Ord).
struct TemplateId {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
    bool Empty() const { return !isOrdinal && text.empty(); }
};

struct DialogItem {
    uint32_t helpId = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    TemplateId windowClass;
    TemplateId text;
    std::vector<uint8_t> creationData;
};

struct DialogTemplateInfo {
    bool extended = false;
    uint32_t helpId = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    TemplateId menu;
    TemplateId windowClass;
    std::u16string title;
    bool hasFont = false;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    uint8_t italic = 0;
    uint8_t charset = 0;
    std::u16string face;
    std::vector<DialogItem> items;
};

// False when the template is malformed or does not fit in `size` bytes.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo& out);

// The number of bytes a template in memory may be read from: the rest of the module resource or
// global memory block that holds it, else `fallback`.
size_t TemplateExtent(const void* data, size_t fallback);

}  // namespace plat::ui
