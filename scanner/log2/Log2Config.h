// The driver log's configuration file ("<name>.config" beside the host program) as a pure step:
// text in, settings out. Reentrant.
#pragma once

#include <windows.h>

#include "scanner/log2/Log2Namespace.h"

#include <string_view>

QV_LOG2_BEGIN

struct Log2Settings {
    DWORD LogEnabled = 0;
    DWORD LogLevel = 0;
    DWORD LogDestination = 0;
    WCHAR LogFile[MAX_PATH] = {};
    DWORD LogSizeKB = 0;
    DWORD LogRollCount = 1;
};

// The most rolled files a configuration file may ask for.
constexpr DWORD kLog2MaxFileRollCount = 99;

// Applies the file's words to `settings`: each key (exact, case included) followed by its value.
// LogEnabled, LogDestination and LogSizeKB are numbers in the current base, LogLevel switches it
// to hexadecimal and LogRollCount to decimal before their number; LogFile takes the rest of its
// line. Reading stops at the end, at a word that is no key and at a value that cannot be read.
// A roll count below 1 becomes 1 and above 99 becomes 99; a negative size becomes 0.
void ParseLog2Config(std::string_view text, Log2Settings& settings);

QV_LOG2_END
