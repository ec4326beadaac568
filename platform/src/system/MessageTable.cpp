// FormatMessageW/A over the table of system message texts.
#include <cstring>
#include <string>

#include "platform/text.h"
#include "win/heapmem.h"
#include "win/message.h"
#include "win/thread.h"

namespace {

// A message code and its text, which ends in CRLF as the texts in the tables do.
struct Message {
    uint32_t code;
    const char16_t* text;
};

// Win32 error codes. Only texts known to be the system's own are listed.
constexpr Message kWin32Messages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {18, u"There are no more files.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {29, u"The system cannot write to the specified device.\r\n"},
    {30, u"The system cannot read from the specified device.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {111, u"The file name is too long.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The specified path is invalid.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {203, u"The system could not find the environment option that was entered.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {298, u"Too many posts were made to a semaphore.\r\n"},
    {487, u"Attempt to access invalid address.\r\n"},
    {534, u"Arithmetic result exceeded 32 bits.\r\n"},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, u"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, u"Overlapped I/O operation is in progress.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1004, u"Invalid flags.\r\n"},
    {1011, u"The configuration registry key could not be opened.\r\n"},
    {1012, u"The configuration registry key could not be read.\r\n"},
    {1013, u"The configuration registry key could not be written.\r\n"},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1167, u"The device is not connected.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1338, u"The security descriptor structure is invalid.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {1796, u"The specified port is unknown.\r\n"},
    {1801, u"The printer name is invalid.\r\n"},
    {1804, u"The specified datatype is invalid.\r\n"},
    {1812, u"The specified image file did not contain a resource section.\r\n"},
    {1813, u"The specified resource type cannot be found in the image file.\r\n"},
    // WinINet's codes (Windows keeps them in wininet's own table; one lookup serves here).
    {12002, u"The operation timed out\r\n"},
    {12004, u"An internal error occurred in the Microsoft Internet extensions\r\n"},
    {12007, u"The server name or address could not be resolved\r\n"},
    {12009, u"The option value requested is invalid\r\n"},
    {12010, u"The length is incorrect for the option type\r\n"},
    {12011, u"The option value cannot be set\r\n"},
    {12017, u"The operation was canceled\r\n"},
    {12018, u"The type of handle supplied is incorrect for this operation\r\n"},
    {12019, u"The requested operation cannot be carried out because the handle supplied is not in the correct state\r\n"},
    {12029, u"A connection with the server could not be established\r\n"},
    {12030, u"The connection with the server was terminated abnormally\r\n"},
    {12031, u"The connection with the server was reset\r\n"},
    {12037, u"The date in the certificate is invalid or has expired\r\n"},
    {12038, u"The host name in the certificate is invalid or does not match\r\n"},
    {12045, u"The certificate authority is invalid or incorrect\r\n"},
    {12055, u"There are one or more errors with the certificate\r\n"},
    {12150, u"The requested header was not found\r\n"},
    {12152, u"The server returned an invalid or unrecognized response\r\n"},
    {12153, u"The supplied HTTP header is invalid\r\n"},
    {12154, u"The request made to HttpQueryInfo is invalid\r\n"},
    {12155, u"The HTTP header already exists\r\n"},
    {12157, u"An error occurred in the secure channel support\r\n"},
};

// HRESULTs outside FACILITY_WIN32.
constexpr Message kHresultMessages[] = {
    {0x80004001u, u"Not implemented\r\n"},
    {0x80004002u, u"No such interface supported\r\n"},
    {0x80004003u, u"Invalid pointer\r\n"},
    {0x80004004u, u"Operation aborted\r\n"},
    {0x80004005u, u"Unspecified error\r\n"},
    {0x8000FFFFu, u"Catastrophic failure\r\n"},
    {0x8000000Au, u"The data necessary to complete this operation is not yet available.\r\n"},
    {0x80040154u, u"Class not registered\r\n"},
    {0x800401F0u, u"CoInitialize has not been called.\r\n"},
};

// The Win32 table is searched before the HRESULT table, both linearly, so entry order does not
// matter. For example, 0x80070005 is reduced to 5 and gives "Access is denied.", while an unknown
// code gives nullptr.
const char16_t* Lookup(uint32_t id) {
    if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFFu;  // HRESULT_FROM_WIN32
    for (const auto& m : kWin32Messages)
        if (m.code == id) return m.text;
    for (const auto& m : kHresultMessages)
        if (m.code == id) return m.text;
    return nullptr;
}

// Finds the text a call asks for; false with the last error set when there is none.
template <class C>
bool Source(DWORD flags, LPCVOID source, DWORD messageId, std::u16string& text) {
    // Module resources and argument arrays are not supported, and they are rejected before any
    // other flag is examined.
    if (flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    // A caller's string is accepted only with FORMAT_MESSAGE_IGNORE_INSERTS, because inserts such
    // as %1 are not expanded here; the text is copied as it is.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS)) {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return false;
        }
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The character type picks how source is read: UTF-16 for the W entry point, code page
        // 1252 for the A one.
        if constexpr (sizeof(C) == 2) text = static_cast<const char16_t*>(source);
        else text = plat::Cp1252ToUtf16(static_cast<const char*>(source));
        return true;
    }
    // Without FROM_STRING, FROM_SYSTEM must be set, and messages then come only from the two
    // tables above.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const char16_t* found = Lookup(messageId);
    if (!found) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return false;
    }
    text = found;
    return true;
}

// Hands the text out in the caller's buffer or a LocalAlloc block.
template <class C>
DWORD Deliver(DWORD flags, const std::basic_string<C>& text, C* buffer, DWORD size) {
    // A text of 0x7FFFFFFF units or more fails with ERROR_NOT_ENOUGH_MEMORY, so the count always
    // fits in the DWORD returned.
    if (text.size() >= 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // buffer is required in both modes; with FORMAT_MESSAGE_ALLOCATE_BUFFER it is where the
    // block's address is stored.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Here buffer is really the address of the caller's pointer, cast to the character type. The
    // new block belongs to the caller, who releases it with LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // size acts as a minimum allocation. The block has the larger of size and the text plus
        // terminator, zero-filled, so a 19-character text with size 64 gets 64 units.
        size_t units = text.size() + 1 > size ? text.size() + 1 : size;
        auto* block = static_cast<C*>(static_cast<void*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, units * sizeof(C))));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(C));
        *reinterpret_cast<C**>(buffer) = block;
        return static_cast<DWORD>(text.size());
    }
    // A fixed buffer must hold the text and its terminator. "Access is denied.\r\n" has 19
    // characters, so it needs a size of 20, and 19 is returned.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(C));
    return static_cast<DWORD>(text.size());
}

}  // namespace

// The language and arguments parameters are not used; texts come only from the tables or the
// caller's string.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
    std::u16string text;
    if (!Source<char16_t>(flags, source, messageId, text)) return 0;
    return Deliver<char16_t>(flags, text, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    std::u16string text;
    if (!Source<char>(flags, source, messageId, text)) return 0;
    // The text is converted to code page 1252 before it is handed out, so size and the result
    // count bytes. A caller's ANSI string makes a round trip through UTF-16.
    return Deliver<char>(flags, plat::Utf16ToCp1252(text), buffer, size);
}
