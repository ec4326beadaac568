// Files of the outside status components' stand-ins: a script read as "key=value" lines and a log
// appended to line by line, both UTF-8 under the platform root. Reentrant.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace qvstatus {

// The "key=value" lines of a file ("#" starts a comment line); empty when the file is missing.
std::map<std::string, std::string> ReadScript(const std::u16string& path);
// The lines of a file, without their ends.
std::string ReadText(const std::u16string& path);
// Appends one line (a line end is added), making the file's folder when missing.
void AppendLine(const std::u16string& path, const std::string& line);

}  // namespace qvstatus
