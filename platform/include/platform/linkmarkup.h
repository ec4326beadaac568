// The markup of the link control (SysLink): text with <a href="..." id="...">link text</a>
// elements, read into the shown text and its links. Pure and reentrant: the control uses it, and
// so does the fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plat::ui {

struct LinkItem {
    std::u16string id;   // at most 47 characters
    std::u16string url;  // at most 2083 characters
    size_t begin = 0;    // the link's text in LinkMarkup::text, [begin, end)
    size_t end = 0;
};

struct LinkMarkup {
    std::u16string text;
    std::vector<LinkItem> items;
};

// Tag and attribute names ignore letter case; values are quoted with " or ', or end at a blank or
// ">". An <a> without its </a>, and anything else that is not a well-formed element, stays text.
LinkMarkup ParseLinkMarkup(const std::u16string& markup);

}  // namespace plat::ui
