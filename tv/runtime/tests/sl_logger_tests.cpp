/*
 * Checks that log lines reach the host's log without a prefix and that a line the host refuses
 * raises an error in the caller.
 */
#include "tv/runtime/sl_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_lines.h"

namespace {

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::testing::TLogLines;

// A host log that refuses every line.
class TFailingLog : public TLogLines {
 public:
  HRESULT Write(const std::string&) override { return E_FAIL; }
};

TEST(HostLogger, LinesGoWithoutPrefixAndAFailedWriteRaises) {
  ComPtr<TLogLines> host = MakeCom<TLogLines>();
  ComPtr<ILogger> logger(MakeCom<TSLLogger>(host.get()).get());
  logger->Log("START : tuner 1");
  logger->LogFmt("CHANNEL : %d", {int32_t{506000}});
  EXPECT_THAT(host->lines, ::testing::ElementsAre("START : tuner 1", "CHANNEL : 506000"));

  ComPtr<TFailingLog> failing = MakeCom<TFailingLog>();
  ComPtr<ILogger> refused(MakeCom<TSLLogger>(failing.get()).get());
  // The refusal comes back as E_FAIL, which OleCheck in WriteLine turns into an exception.
  EXPECT_ANY_THROW(refused->WriteLine("lost"));
}

}  // namespace
