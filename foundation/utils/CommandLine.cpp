// The process command line as switches and values.
#include "foundation/utils/CommandLine.h"

#include <vector>

#include "foundation/winapi/KernelApi.h"

namespace QVUtils {

// Compares after towlower, character by character; when one name is a prefix of the other the
// shorter sorts first, so "Log" comes before "logfile", and "LOG" and "log" are the same key.
bool CNoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = towlower(a[i]), y = towlower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

CCommandLine::CCommandLine() {
    LPWSTR line = QVWinApi::g_pKernelApi->GetCommandLineW();
    // A null command line is parsed as an empty one.
    Parse(line ? std::u16string(line) : std::u16string());
}

CCommandLine::CCommandLine(const std::u16string& commandLine) { Parse(commandLine); }

CCommandLine::~CCommandLine() = default;

void CCommandLine::Parse(const std::u16string& commandLine) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    if (!argv) return;  // every member stays empty
    // The arguments are copied so that the array from CommandLineToArgvW can be freed at once with
    // LocalFree.
    std::vector<std::u16string> arguments(argv, argv + count);
    LocalFree(reinterpret_cast<HLOCAL>(argv));
    if (arguments.empty()) return;
    m_programPath = arguments[0];
    if (arguments.size() > 1) {
        m_firstArgument = arguments[1];
        // The raw text from the first occurrence of the first argument onwards, with its quoting
        // intact; when that text is not found, the whole command line is kept.
        size_t at = commandLine.find(m_firstArgument);
        m_argumentText = at == std::u16string::npos ? commandLine : commandLine.substr(at);
    }
    const std::u16string* pending = nullptr;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        // A switch starts with '/' or '-' and its name is the rest; the next unmarked argument
        // becomes its value. For example "-log c:\x /v /w a" gives log=c:\x, v empty and w=a; an
        // unmarked argument with no switch pending is dropped.
        bool marked = !argument.empty() && (argument[0] == u'/' || argument[0] == u'-');
        if (marked) {
            if (argument.size() < 2) continue;  // a lone mark
            // insert_or_assign resets a repeated switch to empty. The address of the key stays
            // valid for pending because map nodes do not move.
            auto entry = m_switches.insert_or_assign(argument.substr(1), std::u16string());
            pending = &entry.first->first;
        } else if (pending) {
            m_switches[*pending] = argument;
            pending = nullptr;
        }
    }
}

bool CCommandLine::GetValue(const std::u16string& name, std::u16string& value) const {
    auto found = m_switches.find(name);
    if (found == m_switches.end()) return false;
    value = found->second;
    return true;
}

bool CCommandLine::HasSwitch(const std::u16string& name) const { return m_switches.count(name) != 0; }

const CCommandLine::SwitchMap& CCommandLine::GetSwitches() const { return m_switches; }

const std::u16string& CCommandLine::GetFirstArgument() const { return m_firstArgument; }

const std::u16string& CCommandLine::GetArgumentText() const { return m_argumentText; }

const std::u16string& CCommandLine::GetProgramPath() const { return m_programPath; }

}  // namespace QVUtils
