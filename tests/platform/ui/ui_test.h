// Names of the window runtime tests' resources (ui_test.rc).
#pragma once

#define IDS_HELLO 100
#define IDS_TWO_LINES 101
#define IDS_LAST_IN_BLOCK 111
#define IDD_CONTROLS 200
#define IDD_PLAIN 201
#define IDC_OTHER 1001
#define IDC_TEXT 1002
#define IDC_LINK 1003
#define IDC_PICTURE 1004
#define IDP_QUADRANTS 300
#define IDP_MARK 301
