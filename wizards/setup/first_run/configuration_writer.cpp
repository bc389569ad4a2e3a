#include "wizards/setup/first_run/configuration_writer.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/player_utils.h"
#include "foundation/xml/xml_text.h"
#include "platform/kernel/whole_files.h"

namespace solvan::wizards {

namespace {

using solvan::xml::EscapeXmlText;

// One entry of a comma text: in double quotes, its own quotes doubled.
std::string QuotedEntry(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

constexpr unsigned kFirstIgnoringCase = 2;

}  // namespace

std::string FillConfigurationTemplate(std::string text, const TUserFolders& folders) {
  text = WideStringReplace(text, "[pictures-folder]", EscapeXmlText(QuotedEntry(folders.Pictures)), kFirstIgnoringCase);
  text = WideStringReplace(text, "[music-folder]", EscapeXmlText(folders.Music), kFirstIgnoringCase);
  return WideStringReplace(text, "[movies-folder]", EscapeXmlText(folders.Movies), kFirstIgnoringCase);
}

void WriteConfiguration(const std::string& root, const std::string& data, const TUserFolders& folders, bool overwrite) {
  const std::string target = data + "configuration.xml";
  std::error_code ec;
  if (!overwrite && std::filesystem::exists(target, ec)) return;
  // A new installation may run this before the main program made the folder;
  // a folder that cannot be made fails the write below.
  std::filesystem::create_directories(data, ec);
  const std::string template_file = root + kConfigurationTemplate;
  std::string text;
  if (!solvan::kernel::ReadWholeFile(template_file, text))
    throw std::runtime_error("The configuration template \"" + template_file + "\" does not exist");
  // A fixed name: a run that died leaves it to the next one, and nothing
  // but this wizard writes the first configuration.
  solvan::kernel::TReplaceOptions options;
  options.TempName = target + ".new";
  options.NewMode = 0644;
  solvan::kernel::ReplaceWholeFile(target, FillConfigurationTemplate(std::move(text), folders), options);
}

}  // namespace solvan::wizards
