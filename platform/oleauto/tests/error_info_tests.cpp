/*
 * Checks that error details are kept per thread, that a newer record replaces the older one, and
 * that reading takes the record away.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/oleauto/oleauto.h"

using solvan::com::MakeGuid;
using solvan::oleauto::ClearErrorInfo;
using solvan::oleauto::ErrorInfo;
using solvan::oleauto::GetErrorInfo;
using solvan::oleauto::SetErrorInfo;

namespace {

constexpr GUID kItem = MakeGuid("{1624C2C5-2054-4933-8835-83F606F743B3}");

TEST(ErrorInfo, IsTakenOncePerThread) {
  ErrorInfo info;
  ClearErrorInfo();
  EXPECT_FALSE(GetErrorInfo(&info));

  SetErrorInfo(kItem, "first", 1);
  SetErrorInfo(kItem, "Index out of bounds", 7);
  // Joined before the main thread reads, so a store shared between threads would show up as
  // "elsewhere" instead of help context 7.
  std::thread([] {
    ErrorInfo other;
    EXPECT_FALSE(GetErrorInfo(&other));
    SetErrorInfo(GUID_NULL, "elsewhere", 0);
  }).join();

  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.guid, kItem);
  EXPECT_EQ(info.description, "Index out of bounds");
  EXPECT_EQ(info.help_context, 7u);
  EXPECT_FALSE(GetErrorInfo(&info));  // a later failure never reads a stale text

  SetErrorInfo(kItem, "dropped", 0);
  ClearErrorInfo();
  EXPECT_FALSE(GetErrorInfo(nullptr));
}

}  // namespace
