// The reminder's business logic as its user-interface object and dialogs see it.
#pragma once

#include <string>

namespace QVDownloader {

class IZQInstallerUI;

class IZQInstallerBusinessLogic {
public:
    virtual ~IZQInstallerBusinessLogic() = default;
    // Shows the reminder through the user-interface object: 0 when the user closed it with OK,
    // 1602 for every other end, 183 when a Run of this object is already in progress.
    virtual int Run(IZQInstallerUI* ui) = 0;
    // Opens the address in the user's browser (the URL launcher's result).
    virtual int LaunchURL(const std::u16string& url) = 0;
};

}  // namespace QVDownloader
