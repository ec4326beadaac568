// Small text records under the platform root that scripted stand-ins share between processes:
// "key=value" lines (UTF-8, with "\\", "\n" and "\r" escaped), appended as whole records or
// replaced whole by a rename. Reentrant.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat::records {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The value with "\", line feeds and carriage returns escaped, and back.
std::string Escape(const std::string& value);
std::string Unescape(const std::string& value);

// The folder <root>/<name>, made when missing.
std::string RootSubfolder(const std::string& name);

// Appends "[title]" and the fields, closed by an empty line, in one write (records of several
// processes do not interleave).
void Append(const std::string& path, const std::string& title, const Fields& fields);
// Every record of the file in order: its title and fields. A missing file has none.
std::vector<std::pair<std::string, Fields>> ReadAll(const std::string& path);

// Replaces the file by the fields (written beside it under a name starting with ".", then
// renamed over it). False when it
// cannot be written.
bool Replace(const std::string& path, const Fields& fields);
// The fields of a file written by Replace; false when it is missing.
bool Read(const std::string& path, Fields& fields);
// Sets a field (the first of that key), or appends it.
void Set(Fields& fields, const std::string& key, const std::string& value);
// A whole number in C's notation (decimal, 0x hexadecimal), or the fallback.
long long Number(const std::string& text, long long fallback);
// The value of a field, or the fallback.
std::string Value(const Fields& fields, const std::string& key, const std::string& fallback = {});

}  // namespace plat::records
