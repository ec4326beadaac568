// Where a program of the installation finds what it runs and reads: relative to its own executable
// (bin/), the private folder of the libraries and helper programs (lib/<project>/) and the data
// folder (share/<project>/), as `cmake --install` lays them out and as the build tree is laid out,
// so that an installation works wherever it is put. Reentrant.
#pragma once

#include <string>

namespace qvkit {

// The folder of the running program's executable (its links resolved); empty when it cannot be read.
std::string ProgramFolder();
// lib/<project>/ and share/<project>/ beside the program's bin/.
std::string PrivateFolder();
std::string DataFolder();
// A file of the private folder ("libimagelink.so", "rundll32", ...).
std::string PrivatePath(const std::string& file);

}  // namespace qvkit
