// Common Controls (version 6): the link control (SysLink) with its notifications, and the
// registration call. The window runtime registers its controls at start, so
// InitCommonControlsEx only checks its record.
#pragma once

#include "win/user.h"

#define WC_LINK u"SysLink"

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_WIN95_CLASSES 0x000000FFu
#define ICC_STANDARD_CLASSES 0x00004000u
#define ICC_LINK_CLASS 0x00008000u

// TRUE for a record of the right size; FALSE with ERROR_INVALID_PARAMETER otherwise.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

#define NM_FIRST 0u
#define NM_CLICK (NM_FIRST - 2u)
#define NM_RETURN (NM_FIRST - 4u)

#define MAX_LINKID_TEXT 48
#define L_MAX_URL_LENGTH (2048 + 32 + 4)
#define LWS_TRANSPARENT 0x0001u
#define LWS_IGNORERETURN 0x0002u
#define LIF_ITEMINDEX 0x00000001u
#define LIF_STATE 0x00000002u
#define LIF_ITEMID 0x00000004u
#define LIF_URL 0x00000008u
#define LIS_FOCUSED 0x00000001u
#define LIS_ENABLED 0x00000002u
#define LIS_VISITED 0x00000004u
#define LM_HITTEST (WM_USER + 0x300)
#define LM_GETIDEALHEIGHT (WM_USER + 0x301)
#define LM_SETITEM (WM_USER + 0x302)
#define LM_GETITEM (WM_USER + 0x303)

typedef struct tagLITEM {
    UINT mask;
    int iLink;
    UINT state;
    UINT stateMask;
    WCHAR szID[MAX_LINKID_TEXT];
    WCHAR szUrl[L_MAX_URL_LENGTH];
} LITEM, *PLITEM;

typedef struct tagLHITTESTINFO {
    POINT pt;
    LITEM item;
} LHITTESTINFO, *PLHITTESTINFO;

typedef struct tagNMLINK {
    NMHDR hdr;
    LITEM item;
} NMLINK, *PNMLINK;
