// Result codes of the typed documents and their factories (facility 0x3E8).
#pragma once

#include <windows.h>

// No factory is registered for the resource type.
#define E_SM_NOXSDFACTORY ((HRESULT)0x83E8E8E9u)
// A parsed document lacks the factory's root element.
#define E_BCM_UNEXPECTED_ROOT ((HRESULT)0x83E8EEDBu)
// Writing a document failed.
#define E_BCM_SERIALIZE_FAILED ((HRESULT)0x83E8EEE4u)
// Loading or parsing a document failed.
#define E_BCM_XML_PARSE_FAILED ((HRESULT)0x83E8EEFFu)
