// The asynchronous print UI request that a port monitor or language monitor sends through
// CreatePrintAsyncNotifyChannel: how the platform reads it (a pure step, so it can be tested and
// fuzzed apart from the channel). Reentrant.
#pragma once

#include "win/types.h"

#include <string>

namespace plat::spooler {

// The namespace of the request's elements (version 1), as the platform documents it.
extern const char16_t kAsyncUiRequestNamespace[];
// The notification type of asynchronous UI requests: {F6853F92-EB31-4E23-B6E7-FD69056153F0}.
extern const GUID kAsyncUiNotificationType;

struct AsyncUiRequest {
    std::u16string dll;         // customUI's "dll"
    std::u16string entryPoint;  // customUI's "entrypoint"
    std::u16string bidi;        // customUI's "bidi" (may be empty)
    std::u16string text;        // the element's text: its CDATA sections and text joined
};

// Reads the request from the notification's bytes: UTF-16 text (its terminating zero may follow),
// at most kMaxAsyncUiRequestBytes, parsed by the platform's XML DOM (no DTD, no entities, no
// network): the element asyncPrintUIRequest in the namespace above holding v1 / requestOpen /
// customUI, customUI with a non-empty dll and entrypoint and only text or CDATA inside.
// ERROR_SUCCESS, or ERROR_INVALID_DATA for anything else.
constexpr size_t kMaxAsyncUiRequestBytes = 64 * 1024;
DWORD ParseAsyncUiRequest(const BYTE* data, size_t size, AsyncUiRequest& request);

}  // namespace plat::spooler
