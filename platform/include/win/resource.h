// Resources of modules (FindResourceW, LoadResource, ...): programs here carry no Windows resource
// section, so every look-up fails with ERROR_CALL_NOT_IMPLEMENTED. Version information has its own
// family (GetFileVersionInfoW).
#pragma once

#include "win/types.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ICON MAKEINTRESOURCEW(3)

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
