// Opening files the Windows way: dispositions, share modes, the read-only attribute.
#pragma once

#include "FileObject.h"

#include <memory>
#include <string_view>

namespace plat::files {

// Opens or creates a file as CreateFileW does. On success `file` holds the new object and
// `existed` tells whether the file was there before; otherwise the Windows error is returned.
DWORD OpenFile(std::u16string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes,
               std::shared_ptr<FileObject>& file, bool& existed);

// Whether a delete (or move) of the file at `host` would break another open's share mode.
DWORD CheckDeleteShare(const std::string& host);

}  // namespace plat::files
