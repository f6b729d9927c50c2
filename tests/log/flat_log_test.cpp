/*
 * Exercises the flat C interface. registerLogger takes an integer flag and returns a handle, or
 * null plus a one-line stderr reason when the name is taken. Null names throw std::logic_error,
 * and a null handle stands for the default logger. backtraces hands back an array the caller
 * releases with std::free.
 */
#include <kxdiag/kxdiag.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

TEST(FlatLog, FailedRegistrationReturnsNullAndSaysWhy)
{
    ASSERT_NE(registerLogger("Twice", 0), nullptr);
    testing::internal::CaptureStderr();
    // Flag 0 registers without default sinks, so a second call with the same name is refused
    // rather than answered with the first handle.
    EXPECT_EQ(registerLogger("Twice", 0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[LogService] registerLogger(\"Twice\") failed: logger with name 'Twice' already exists\n");
}

TEST(FlatLog, NullNamesRaiseLogicError)
{
    EXPECT_THROW(registerLogger(nullptr, 1), std::logic_error);
    EXPECT_THROW(unRegisterLogger(nullptr), std::logic_error);
}

TEST(FlatLog, DefaultSinkRegistrationIsFoundAgain)
{
    kxLoggerHandle first = registerLogger("Flat", 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registerLogger("Flat", 1), first);
    unRegisterLogger("Flat");
    EXPECT_NE(registerLogger("Flat", 1), nullptr);
}

TEST(FlatLog, NullHandleMeansTheDefaultLogger)
{
    // "APP" starts at spdlog's default level, info.
    EXPECT_TRUE(shouldLog(2, nullptr));
    EXPECT_FALSE(shouldLog(1, nullptr));
}

TEST(FlatLog, BacktracesReturnsSymbolisedFrames)
{
    char** symbols = nullptr;
    int count = backtraces(&symbols, 4);
    ASSERT_GT(count, 0);
    EXPECT_LE(count, 4);
    ASSERT_NE(symbols, nullptr);
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(symbols[i], nullptr);
    }
    std::free(symbols);
}

TEST(FlatLog, BacktracesWithoutFramesStillHandsBackAFreeableArray)
{
    // Zero and negative limits give a count of 0 but still a non-null array that must be freed.
    for (int max : { 0, -1, -4096 }) {
        char** symbols = nullptr;
        EXPECT_EQ(backtraces(&symbols, max), 0) << max;
        EXPECT_NE(symbols, nullptr) << max;
        std::free(symbols);
    }
}

} // namespace
