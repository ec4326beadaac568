// The `reg` command: import, export, query and delete over the platform's registry, with the
// syntax of the Windows command of that name.
//
//   reg query  KEY [/v NAME | /ve] [/s]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg import FILE
//   reg export KEY FILE [/y]
//
// KEY is ROOT\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU or their long forms
// (HKEY_LOCAL_MACHINE, ...). FILE is a Windows path ("C:\..." lives under the platform root) or a
// host path ("/..." or relative to the working folder). Switches start with "/" or "-" and ignore
// letter case. The exit code is 0 on success and 1 on failure, as with the Windows command; a
// question that is not answered yes (end of input included) does nothing and gives 1.
//
// The registry is the one of the platform root (QV_PLATFORM_ROOT, as for every program here).
// Reentrant: RunReg keeps no state between calls; the console it is given is used from the calling
// thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QVTools {

// Where the command writes its text and reads the answers to its questions.
class IRegConsole {
public:
    virtual ~IRegConsole() = default;
    virtual void Out(std::u16string_view text) = 0;  // standard output
    virtual void Err(std::u16string_view text) = 0;  // standard error
    // One line typed by the user, without its line end; false at the end of the input.
    virtual bool ReadLine(std::u16string& line) = 0;
};

// Runs one command; args are the command line's arguments after the program name.
int RunReg(const std::vector<std::u16string>& args, IRegConsole& console);

// The same for the host's UTF-8 arguments; an argument that is not valid UTF-8 is refused.
int RunRegUtf8(const std::vector<std::string>& args, IRegConsole& console);

}  // namespace QVTools
