// The reminder's user-interface object as the business logic sees it.
#pragma once

namespace QVDownloader {

class IZQInstallerBusinessLogic;

class IZQInstallerUI {
public:
    // Shows the screen modally, with the business logic as the owner its dialog calls back for
    // the link: the modal result, 183 for a screen already shown, 87 for an unknown screen.
    virtual int Display(IZQInstallerBusinessLogic* owner, int screenId) = 0;
    virtual ~IZQInstallerUI() = default;
};

}  // namespace QVDownloader
