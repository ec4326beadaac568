// Gives the whole test program a fresh platform root (the log settings are read below it).
#pragma once

#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvtest {

class FreshRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_root = std::make_unique<ScopedRoot>(); }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<ScopedRoot> m_root;
};

// An inline variable: registered once per test program, whichever files include this.
inline ::testing::Environment* const g_freshRoot = ::testing::AddGlobalTestEnvironment(new FreshRootEnvironment);

}  // namespace qvtest
