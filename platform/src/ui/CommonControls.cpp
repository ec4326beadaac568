// Common Controls: the runtime's controls are registered with the window classes, so
// InitCommonControlsEx only checks its record.
#include "UiInternal.h"

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::ui::RegisterSystemClasses();
    return TRUE;
}
