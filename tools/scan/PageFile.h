// One page's image file, written as the page's rows arrive. A file of its own is written as
// NAME.part and renamed to NAME once the page is complete; a page that fails or is interrupted
// leaves nothing behind. PNM rows go straight into the .part file, whose header is given the
// page's height at the end. A PNG (whose header and compressed rows need the height first), and a
// page for standard output or a device such as /dev/full, gather their rows in an unnamed
// temporary file first. Nothing holds more than a row in memory. Thread-bound.
#pragma once

#include "tools/scan/ImageFiles.h"
#include "tools/scan/ScanOptions.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvscan {

class PageFile {
public:
    // `name`: the file; empty: standard output.
    PageFile(std::string name, Format format, const PageShape& shape);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // Creates the .part file (and the temporary file where one is needed). False with a message.
    bool Open(std::string& error);
    // Appends `lines` rows that lie `stride` bytes apart (the first LineBytes() of each).
    bool Write(const uint8_t* rows, size_t lines, size_t stride, std::string& error);
    uint64_t Lines() const { return m_lines; }
    // Completes the page with the lines written: the height into the header, or the PNG or the
    // gathered page written out; the .part file renamed to its name. False with a message (the
    // page is then abandoned).
    bool Commit(std::string& error);
    // Removes what was written of the page.
    void Abandon();
    // The file being written under its temporary name (empty when there is none).
    const std::string& PartName() const { return m_part; }
    // The name the page goes to, for messages.
    std::string Label() const;

private:
    bool Fail(const std::string& what, std::string& error);
    bool CopyRows(std::FILE* out, std::string& error);

    std::string m_name;    // resolved: a link is followed to its target
    std::string m_part;    // NAME.part, or empty
    Format m_format;
    PageShape m_shape;
    bool m_direct = false;  // PNM rows straight into the .part file
    std::FILE* m_out = nullptr;    // the .part file, a device, or standard output
    std::FILE* m_rows = nullptr;   // the unnamed temporary file, when rows are gathered
    uint64_t m_lines = 0;
    std::vector<uint8_t> m_inverted;  // one PBM row, its bits inverted
    bool m_done = false;
};

}  // namespace qvscan
