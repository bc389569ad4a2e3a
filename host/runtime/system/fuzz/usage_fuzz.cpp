// Outside input of the usage log and the brand file: usage log lines read back
// for the upload, the usage service's answer, and brand.ini with its colours.
// The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/runtime/forms/brand.h"
#include "host/runtime/system/usage_log.h"

using solvan::text::JoinCommaText;
using solvan::text::SplitCommaText;
using solvan::system::BuildUsageDocument;
using solvan::system::IsUploadConfirmed;
using solvan::forms::StrToColorValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::vector<std::string> lines;
      size_t p = 0;
      while (p <= text.size()) {
        size_t end = text.find('\n', p);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(p, end - p));
        std::vector<std::string> fields = SplitCommaText(lines.back());
        if (SplitCommaText(JoinCommaText(fields)) != fields) __builtin_trap();
        p = end + 1;
      }
      BuildUsageDocument(lines);
      break;
    }
    case 1:
      IsUploadConfirmed(text);
      break;
    default: {
      TIniFile ini = TIniFile::FromText("/brand/brand.ini", text);
      for (const char* key : {"splash.background.color", "splash.progress.color", "version"}) {
        try {
          StrToColorValue(ini.ReadString("main", key, "$00FFFFFF"));
        } catch (const std::invalid_argument&) {
        }
      }
      break;
    }
  }
  return 0;
}
