// The reminder's business logic: shows screen 0 once and turns its modal result into the exit code.
#pragma once

#include "foundation/utils/CommandLine.h"
#include "reminder/app/IZQInstallerBusinessLogic.h"

namespace QVDownloader {

// Idle, or inside Run with a user-interface object in use. Thread-bound: the user-interface
// thread; the guard against a second Run protects against re-entry from the modal loop, not
// against other threads.
class CZQInstallerBusinessLogic : public IZQInstallerBusinessLogic {
public:
    CZQInstallerBusinessLogic() = default;
    CZQInstallerBusinessLogic(const CZQInstallerBusinessLogic&) = delete;
    CZQInstallerBusinessLogic& operator=(const CZQInstallerBusinessLogic&) = delete;

    int Run(IZQInstallerUI* ui) override;
    int LaunchURL(const std::u16string& url) override;

private:
    IZQInstallerUI* m_pUI = nullptr;  // in use during Run
    QVUtils::CCommandLine m_commandLine;  // the process command line, kept as the program found it
};

}  // namespace QVDownloader
