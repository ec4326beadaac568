// The driver error codes (GERR_*) that the scanner interfaces return beside their HRESULT, their
// names, and the names of the GLYXO_E_* HRESULT values. Constant tables; reentrant.
#pragma once

#include <windows.h>

constexpr ULONG GERR_NONE = 0;
constexpr ULONG GERR_INVALID_SESSION = 1;
constexpr ULONG GERR_INVALID_PARAMETER = 2;
constexpr ULONG GERR_SCANNER_NOT_FOUND = 3;
constexpr ULONG GERR_SCANNER_NOT_LOCKED = 4;
constexpr ULONG GERR_SCANNER_LOCK_FAILED = 5;
constexpr ULONG GERR_SCANNER_LAMP_OFF = 6;
constexpr ULONG GERR_CALIBRATION_FAILED = 7;
constexpr ULONG GERR_OUT_OF_MEMORY = 8;
constexpr ULONG GERR_UNKNOWN = 9;
constexpr ULONG GERR_NOT_IMPLEMENTED = 10;
constexpr ULONG GERR_SCANNER_HOME_FAILED = 11;
constexpr ULONG GERR_SCANNER_COMMUNICATION_FAILED = 12;
constexpr ULONG GERR_INVALID_TOOLKIT = 13;
constexpr ULONG GERR_INVALID_PROPERTY = 14;
constexpr ULONG GERR_SCANNER_END_OF_PAGE = 15;
constexpr ULONG GERR_CANCEL_PRESSED = 16;
constexpr ULONG GERR_SCANNER_LAMP_FAILED = 17;
constexpr ULONG GERR_NET_SOCKET_BUSY = 18;
constexpr ULONG GERR_THERMAL_FAN_FAILED = 19;
constexpr ULONG GERR_BACKGROUND_COLOR_CHANGE_FAILED = 20;
constexpr ULONG GERR_ROTATION_BYTES_EXCEEDED = 21;
constexpr ULONG GERR_ADF_JAMMED = 100;
constexpr ULONG GERR_ADF_EMPTY = 101;
constexpr ULONG GERR_ADF_END_OF_PAGE = 102;
constexpr ULONG GERR_ADF_HATCH_OPEN = 103;
constexpr ULONG GERR_APF_JAMMED = 104;
constexpr ULONG GERR_APF_GENERAL_ERROR = 105;
constexpr ULONG GERR_ADF_DUPLEX_PAGE_TOO_SHORT = 106;
constexpr ULONG GERR_ADF_DUPLEX_PAGE_TOO_LONG = 107;
constexpr ULONG GERR_ADF_PICK_FAILED = 108;
constexpr ULONG GERR_ADF_MPD = 109;
constexpr ULONG GERR_ADF_MPD_SENSOR_FAILED = 110;
constexpr ULONG GERR_ADF_INPUT_TRAY_FAILED = 111;
constexpr ULONG GERR_ADF_INPUT_TRAY_OVERLOADED = 112;
constexpr ULONG GERR_DIAG_NO_ADF = 120;
constexpr ULONG GERR_DIAG_MOVE_FAILED = 121;
constexpr ULONG GERR_JAM_INPUT_TRAY = 130;
constexpr ULONG GERR_JAM_OUTPUT_TRAY = 131;
constexpr ULONG GERR_JAM_CLEANOUT = 132;
constexpr ULONG GERR_JAM_DOOR1 = 133;
constexpr ULONG GERR_JAM_DOOR2 = 134;
constexpr ULONG GERR_JAM_DOOR3 = 135;
constexpr ULONG GERR_OPEN_DOOR1 = 136;
constexpr ULONG GERR_OPEN_DOOR2 = 137;
constexpr ULONG GERR_OPEN_DOOR3 = 138;
constexpr ULONG GERR_OPEN_INPUT_TRAY = 139;
constexpr ULONG GERR_OPEN_ADF_PLATEN = 140;
constexpr ULONG GERR_STRINGTABLE_NO_RESDLL = 200;
constexpr ULONG GERR_STRINGTABLE_NO_STRINGS = 201;
constexpr ULONG GERR_XPA_LAMP_FAILED = 300;
constexpr ULONG GERR_XPA_ALIGN_FAILED = 301;
constexpr ULONG GERR_BACKING_NOT_REMOVED = 320;
constexpr ULONG GERR_TEMPLATE = 321;
constexpr ULONG GERR_UNPLUGGED = 322;
constexpr ULONG GERR_BUSY = 323;
constexpr ULONG GERR_RESERVE_BUSY = 400;
constexpr ULONG GERR_RESERVE_FAILED = 401;
constexpr ULONG GERR_SPF_NOT_SUPPORTED = 500;
constexpr ULONG GERR_NO_DESTINATIONS = 600;
constexpr ULONG GERR_IMPRINTER_NO_PAPER = 700;
constexpr ULONG GERR_IMPRINTER_NO_CARTRIDGE = 701;
constexpr ULONG GERR_FW_INVALID_DATA = 900;
constexpr ULONG GERR_FW_GENERAL_FAILURE = 901;
constexpr ULONG GERR_FW_ALREADY_NEWER = 902;
constexpr ULONG GERR_FW_INVALID_AREA = 903;
constexpr ULONG GERR_FW_DEVICE_NOT_READY = 904;

// The code of the table's end record.
constexpr ULONG GERR_TABLE_END = 0xFFFF;

// The HRESULT values the WIA side refines its errors with (never returned by `imagelink`).
constexpr HRESULT GLYXO_E_DEVICE_ABORT = static_cast<HRESULT>(0x80040000);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY = static_cast<HRESULT>(0x8004000A);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY_NO_DEVICE = static_cast<HRESULT>(0x8004000B);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY_NO_NETWORK_DATA = static_cast<HRESULT>(0x8004000C);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY_MUTEX = static_cast<HRESULT>(0x8004000D);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY_LIBRARY = static_cast<HRESULT>(0x8004000E);
constexpr HRESULT GLYXO_E_SNF_REDISCOVERY_CCI = static_cast<HRESULT>(0x8004000F);
constexpr HRESULT GLYXO_E_SCONF_REJECTED = static_cast<HRESULT>(0x8004001E);
constexpr HRESULT GLYXO_E_SCONF_REDISCOVERY_BADNAME = static_cast<HRESULT>(0x8004001F);
constexpr HRESULT GLYXO_E_SCONF_SCL_ERROR = static_cast<HRESULT>(0x80040020);
constexpr HRESULT GLYXO_E_SCONF_BUSY = static_cast<HRESULT>(0x80040021);
constexpr HRESULT GLYXO_E_BDR_GENERAL = static_cast<HRESULT>(0x80040032);
constexpr HRESULT GLYXO_E_BDR_JPEG = static_cast<HRESULT>(0x80040033);
constexpr HRESULT GLYXO_E_BDR_REALIGNMENT = static_cast<HRESULT>(0x80040034);
constexpr HRESULT GLYXO_E_BDR_IP = static_cast<HRESULT>(0x80040035);
constexpr HRESULT GLYXO_E_LAMP_FLATBED = static_cast<HRESULT>(0x80040046);
constexpr HRESULT GLYXO_E_LAMP_ADF = static_cast<HRESULT>(0x80040047);
constexpr HRESULT GLYXO_E_LAMP_TMA = static_cast<HRESULT>(0x80040048);
constexpr HRESULT GLYXO_E_SCONF_FIREWALL = static_cast<HRESULT>(0x80040222);

// One record of the driver error table.
struct GlyxoErrorEntry {
    ULONG code;
    const WCHAR* name;
};

// The table in its fixed order, ended by the record with code GERR_TABLE_END.
extern const GlyxoErrorEntry g_GlyxoErrorTable[];

// The name of a driver error code, found by walking the table to its end record; null when the
// table does not hold the code.
const WCHAR* GetGlyxoErrorName(ULONG code);

// The GLYXO_E_ name of an HRESULT, or null.
const WCHAR* GetGlyxoHResultName(HRESULT hr);
