// Reading a whole page through the engine in the tests.
#pragma once

#include "scanner/engine/RestScan2.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvtest {

// Reads the page in requests of `request` bytes up to its end (S_FALSE); every result but S_OK
// before it fails the test.
inline std::vector<BYTE> ReadEnginePage(QVRestScan::CRestScan2& engine, ULONG request) {
    std::vector<BYTE> out, buffer(request);
    for (int i = 0; i < 1000000; ++i) {
        ULONG read = 0;
        const HRESULT hr = engine.ReadScan(buffer.data(), request, &read);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        out.insert(out.end(), buffer.begin(), buffer.begin() + read);
        if (hr != S_OK) break;
    }
    return out;
}

}  // namespace qvtest
