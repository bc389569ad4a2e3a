// Any bytes as a language file, then texts to translate with learning on:
// nothing fails, and the file written back translates every text as the
// first reading did.
#include <glib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime/builtins/translator.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Translated(TTranslator& t, const std::string& text) {
  std::string out;
  t.Translate(text, &out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file =
      (std::filesystem::temp_directory_path() / ("solvan-language-fuzz-" + std::to_string(getpid()) + ".language"))
          .string();
  // The file's bytes, then the texts the user interface asks for, each after a zero byte.
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(input.data(), 1, cut == std::string::npos ? input.size() : cut, f);
    std::fclose(f);
  }
  std::vector<std::string> texts;
  while (cut != std::string::npos) {
    const size_t next = input.find('\0', cut + 1);
    std::string text = input.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1);
    // The interface's texts are UTF-8.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) texts.push_back(std::move(text));
    cut = next;
  }
  std::vector<std::string> first;
  {
    TTranslator learning(file, true);
    for (const std::string& text : texts) first.push_back(Translated(learning, text));
    learning.WriteBack();
  }
  TTranslator again(file, false);
  for (size_t i = 0; i < texts.size(); ++i) Check(Translated(again, texts[i]) == first[i]);
  std::remove(file.c_str());
  return 0;
}
