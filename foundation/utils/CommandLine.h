// The process command line as switches and values ("/name value" or "-name value").
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace QVUtils {

// Switch names compare without regard to letter case.
struct CNoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

// Built once from a command line, then only read: reentrant.
class CCommandLine {
public:
    typedef std::map<std::u16string, std::u16string, CNoCaseLess> SwitchMap;

    // The process command line (through the kernel facade).
    CCommandLine();
    // A given command line (the same rules; for callers that have one of their own).
    explicit CCommandLine(const std::u16string& commandLine);
    virtual ~CCommandLine();
    virtual bool GetValue(const std::u16string& name, std::u16string& value) const;
    virtual bool HasSwitch(const std::u16string& name) const;
    virtual const SwitchMap& GetSwitches() const;
    virtual const std::u16string& GetFirstArgument() const;
    virtual const std::u16string& GetArgumentText() const;
    virtual const std::u16string& GetProgramPath() const;

private:
    void Parse(const std::u16string& commandLine);

    SwitchMap m_switches;
    std::u16string m_programPath;
    std::u16string m_firstArgument;
    std::u16string m_argumentText;
};

}  // namespace QVUtils
