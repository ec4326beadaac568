// discprompt, the installation reminder: the program's application object.
#include "reminder/app/ZQInstallerExeApp.h"

CZQInstallerExeApp theApp;
