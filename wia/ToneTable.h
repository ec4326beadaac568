// The minidriver's tone table: 256 bytes that map each grey or colour sample when the scanner
// applies no brightness and contrast of its own. A curve around input 128: contrast steepens or
// flattens it there, brightness shifts it by a tenth of its value in levels. Reentrant.
#pragma once

#include <windows.h>

#include <vector>

namespace ZQWIA {

// The table of brightness `b` and contrast `c` (both -1000..1000); emptied when every entry would
// equal its index.
void BuildToneTable(std::vector<BYTE>& table, LONG b, LONG c);
// 256 entries: entry i = trunc(i × slope + 256 × offset + 0.5), clamped to 0..255.
void FillToneTable(std::vector<BYTE>& table, double slope, double offset);

}  // namespace ZQWIA
