#pragma once

// A suite of tests of the app's windows beside one fake guard on 127.0.0.1:47913, made once for
// the whole suite (each test program runs in a network namespace of its own), and the shared
// window shell.

#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>

namespace dorv::wintest {

template <typename Base = ::testing::Test>
class GuardedSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        if (s_guard == nullptr)
            s_guard = new FakeGuard();
        shared_shell();
    }

    // A fixture with a SetUp of its own calls this first, in ASSERT_NO_FATAL_FAILURE.
    void SetUp() override { ASSERT_TRUE(s_guard->listening()) << "port 47913 is taken: run in a private network namespace"; }

    static inline FakeGuard* s_guard { nullptr };
};

}
