// Where the commands' pages go, checked before any scan or acquisition starts: the output's folder,
// a folder named as a file, a terminal, every page's name and its NAME.part, the room on the
// output's disk; and a page's NAME.part file, made never through a link. Reentrant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qvkit {

// An output name as the file system has it.
struct OutputTarget {
    std::string path;     // the name, a link to a file followed to its target (a page never replaces the link)
    bool exists = false;
    bool regular = true;  // a file of its own (or one to be made), not a device, pipe or folder
    bool folder = false;
};
OutputTarget ResolveOutput(const std::string& name);

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// Whether a page can go to `name` (empty: standard output): standard output is not a terminal; a
// file's folder exists and can be written, and the name is no folder; a device can be written and
// is no terminal; a pipe can be written (it is not opened here, so that a reader waiting on it
// gets the page, not an end of file). False with a message.
bool CheckOutputTarget(const std::string& name, std::string& error);
// As CheckOutputTarget for a command that writes its pages to files only: a device, a pipe or
// standard output is refused too.
bool CheckOutputFile(const std::string& name, const char* command, std::string& error);

// Whether every page of a run can go where its name says, before the work starts, so that no
// page is scanned (a duplex back side's sheet already through) only to be lost for its name: the
// `pages` names nameOf(0) .. nameOf(pages - 1), each checked as CheckOutputTarget (or, with a
// `command`, as CheckOutputFile) checks one, and each page file's NAME.part: nothing in its place
// but a file that can be written (no folder, link, device or pipe), and both names within the
// file system's limits on a name and a path. A folder is read once for all the names in it. False
// with a message that names the file and the reason.
bool CheckOutputNames(long pages, const std::function<std::string(long)>& nameOf, const char* command,
                      std::string& error);

// Whether the filesystem the page goes to (the file's folder; the temporary folder for standard
// output and devices) has room for a page of up to `bytes`. False with a message.
bool CheckOutputSpace(const std::string& name, uint64_t bytes, std::string& error);
// A size in the unit that shows it, with a tenth: "0 bytes", "1023 bytes", "64.1 KiB", "1.0 EiB";
// rounded up (a size that may be needed) or down (a size there is).
std::string SizeText(uint64_t bytes, bool roundUp);

// Creates the file `part` (a page's NAME.part, NAME resolved) empty, opened with `mode` ("wb",
// "w+b"), never through a link that a previous run's .part file might have become. Null with a
// message, errno telling the cause.
std::FILE* CreatePartFile(const std::string& part, const char* mode, std::string& error);

}  // namespace qvkit
