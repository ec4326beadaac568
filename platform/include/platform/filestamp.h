// A cheap test whether the files of a folder may have changed, for callers that keep what they
// read of them: the names a pattern matches and each file's identity, size and times, taken
// without opening a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::files {

// One file: its name as listed, its identity (the volume and the file's index on it, as
// GetFileInformationByHandle's dwVolumeSerialNumber and nFileIndexHigh/Low tell them), its size,
// and its last-write and change times (FILETIME units: 100 ns since 1601). The change time
// (FILE_BASIC_INFO's ChangeTime) moves with every change of the file's data or metadata, a time
// set by hand included, so no copy can keep it; a file put in the name's place has another index.
struct StampedFile {
    std::u16string name;
    uint64_t volume = 0, index = 0, size = 0;
    uint64_t written = 0, changed = 0;
    bool operator==(const StampedFile&) const = default;
};

// What the matching files of a folder were, in the order FindFirstFileW lists them. Two stamps are
// equal only when the folder held the same names and each name the same file with the same size
// and times; an invalid stamp (the folder could not be listed) equals none.
struct FilesStamp {
    bool valid = false;
    std::vector<StampedFile> files;
    bool operator==(const FilesStamp& other) const { return valid && other.valid && files == other.files; }
};

// The stamp of the entries of `folder` (a Windows path) whose names match `pattern` as
// FindFirstFileW matches them, folders left out; a link is stamped as the file it names. One
// listing of the folder and one status read per match: no file is opened, nothing is locked.
// Thread-safe.
FilesStamp FilesChangeStamp(std::u16string_view folder, std::u16string_view pattern);

}  // namespace plat::files
