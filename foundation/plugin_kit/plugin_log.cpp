/*
 * Puts a plug-in's fixed prefix before each text and passes the line to an ILogger, with two
 * helpers that build the prefixes from a name and a handle.
 */
#include "foundation/plugin_kit/plugin_log.h"

#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::TSolvanIntfImpl;

TSolvanLog::TSolvanLog(ComPtr<ILogger> logger, const std::string& prefix)
    : TSolvanIntfImpl(ISolvanLog::kIID, true), logger_(std::move(logger)), prefix_(prefix) {}

ComPtr<ISolvanLog> TSolvanLog::Create(ComPtr<ILogger> logger, const std::string& prefix) {
  return MakeCom<TSolvanLog>(std::move(logger), prefix);
}

HRESULT TSolvanLog::Write(const std::string& text) {
  return Safe([&] {
    // Without a logger the text is dropped and no error is raised.
    if (!logger_) return;
    if (prefix_.empty())
      logger_->Log(text);
    else
      logger_->LogFmt("%s : %s", {prefix_, text});
  });
}

std::string solvan::kit::MainLogPrefix(const std::string& name, uint32_t handle) {
  // The cast prints the handle as signed: 5 gives "(5)", but 4294967295 gives "(-1)".
  return Format("FROM %s (%d)", {name, static_cast<int32_t>(handle)});
}

std::string solvan::kit::DebugLogPrefix(const std::string& name, uint32_t handle) {
  return Format("DEBUG : FROM %s (%d)", {name, static_cast<int32_t>(handle)});
}
