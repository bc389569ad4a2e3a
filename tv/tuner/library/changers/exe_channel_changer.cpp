/*
 * Changes the channel by starting an external program with the channel number in its parameters.
 * The constructor checks that the file exists; each SetChannel fills in the marks, splits the text
 * into arguments and starts the program detached. A system error or invalid argument on the way is
 * raised again as one message with the command and the reason. The channel is remembered only when
 * the start succeeded.
 */
#include "tv/tuner/library/changers/exe_channel_changer.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/text_format.h"
#include "platform/process/child_process.h"

namespace solvan::tv::changers {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every occurrence of the (lower-case) mark in any letter case.
std::string ReplaceMark(const std::string& text, const std::string& mark, const std::string& replacement) {
  // The search runs on the lower-case copy but the text is taken from the original; both have the
  // same length, so positions agree. In "-c {Channel} -q" with "042" the mark is at 3, the next
  // search starts at 12 and the result is "-c 042 -q".
  const std::string lower = Lower(text);
  std::string result;
  size_t from = 0;
  for (size_t at; (at = lower.find(mark, from)) != std::string::npos; from = at + mark.size())
    result.append(text, from, at - from).append(replacement);
  return result.append(text, from, std::string::npos);
}

}  // namespace

TExeChannelChanger::TExeChannelChanger(ISolvanItem* properties)
    : TSTVChannelChanger(properties),
      program_file_(PropertyText(properties, "exe-changer-file")),
      program_parameters_(PropertyText(properties, "exe-changer-params")) {
  if (program_file_.empty()) throw std::runtime_error("Invalid channel changer exe");
  std::error_code ec;
  // With an error code, a lookup that fails counts as a missing file and does not raise
  // filesystem_error.
  if (!std::filesystem::exists(program_file_, ec))
    throw std::runtime_error(Format("Channel changer exe \"%s\" does not exist", {program_file_}));
}

void TExeChannelChanger::SetChannel(int32_t channel) {
  const std::string parameters = ReplaceMark(program_parameters_, "{channel}", FormatChannel(channel));
  auto failed = [&](const std::string& reason) {
    return std::runtime_error(
        Format("Failed to execute channel changer \"%s %s\" : %s", {program_file_, parameters, reason}));
  };
  solvan::process::TChildOptions options;
  std::error_code ec;
  // Absolute: the child starts in the program's folder, where a relative
  // path would no longer name it.
  const std::filesystem::path program = std::filesystem::absolute(program_file_, ec);
  // The path is added as one argument of its own, so spaces in it do not split it.
  options.argv.push_back(program.string());
  options.working_folder = program.parent_path().string();
  options.idle_priority = false;
  try {
    for (std::string& word : solvan::process::SplitParameters(parameters)) options.argv.push_back(std::move(word));
    solvan::process::StartDetached(options);
  } catch (const std::system_error& e) {
    throw failed(e.code().message());
  } catch (const std::invalid_argument& e) {
    throw failed(e.what());
  }
  TSTVChannelChanger::SetChannel(channel);
}

}  // namespace solvan::tv::changers
