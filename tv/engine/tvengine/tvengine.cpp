// tvengine: works on the TV engine's files from the command line.
//
//   tvengine open FILE          creates or upgrades a listings file, prints its schema version
//   tvengine lineups            one line per lineup: id|name|plug-in id|update frequency|
//                               update time|last update time|last update ok (1/0)|
//                               last update status|tuner count, then |name=value per property
//   tvengine lineup-new NAME PLUGIN-ID [prop=value...]
//                               saves a new lineup, prints its id
//   tvengine lineup-set ID field=value...
//                               fields: name, plugin_id, update_freq, update_time,
//                               last_update_time (dates "YYYY-MM-DD HH:MM:SS" or 0),
//                               last_update_ok (0/1), last_update_status, tuner_count,
//                               prop:NAME; prints "saved"
//   tvengine lineup-delete ID   prints "deleted" or "not deleted"
//
// The lineups live in the installation's folders (the registry, SOLVAN_REGISTRY).
// Exit status 0 on success, 1 with the error on standard error (or a false
// answer), 2 for a bad command line.
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/system/tv_system.h"

namespace {

int Usage() {
  std::fputs(
      "usage: tvengine open FILE\n"
      "       tvengine lineups\n"
      "       tvengine lineup-new NAME PLUGIN-ID [prop=value...]\n"
      "       tvengine lineup-set ID field=value...\n"
      "       tvengine lineup-delete ID\n",
      stderr);
  return 2;
}

bool ParseId(std::string_view text, int32_t& id) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool SplitAssignment(std::string_view arg, std::string& name, std::string& value) {
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

std::string DateText(DATE d) { return d == 0 ? "0" : DateToText(d); }

DATE DateOf(const std::string& text) { return text == "0" ? 0 : TextToDate(text); }

ComPtr<ITVLineups> Lineups() {
  solvan::tv::UseTVTypeLibraryFiles(SOLVAN_SUITE_TYPELIB, SOLVAN_TV_TYPELIB);
  ComPtr<ISolvanTVSystem> system(new TSolvanTVSystem());
  ComPtr<ITVLineups> lineups;
  OleCheck(system->GetLineups(lineups.put()));
  return lineups;
}

void PrintLineup(ITVLineup* lineup) {
  int32_t id = 0, tuners = 0;
  std::string name, plugin, freq, status;
  DATE update = 0, last = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->get_ID(&id));
  OleCheck(lineup->get_Name(&name));
  OleCheck(lineup->get_PluginID(&plugin));
  OleCheck(lineup->get_UpdateFrequency(&freq));
  OleCheck(lineup->get_UpdateTime(&update));
  OleCheck(lineup->get_LastUpdateTime(&last));
  OleCheck(lineup->get_LastUpdateOK(&ok));
  OleCheck(lineup->get_LastUpdateStatus(&status));
  OleCheck(lineup->get_TunerCount(&tuners));
  std::string line = std::to_string(id) + "|" + name + "|" + plugin + "|" + freq + "|" + DateText(update) + "|" +
                     DateText(last) + "|" + (ok ? "1" : "0") + "|" + status + "|" + std::to_string(tuners);
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  int32_t count = 0;
  OleCheck(props->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string prop;
    Variant value;
    OleCheck(props->get_Names(i, &prop));
    OleCheck(props->get_Values(Variant(i), &value));
    line += "|" + prop + "=" + VariantToString(value);
  }
  std::printf("%s\n", line.c_str());
}

int ListLineups() {
  ComPtr<ITVLineups> lineups = Lineups();
  int32_t count = 0;
  OleCheck(lineups->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->get_Items(i, lineup.put()));
    PrintLineup(lineup.get());
  }
  return 0;
}

int SaveLineup(ITVLineup* lineup) {
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  if (!saved) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

void SetProperty(ITVLineup* lineup, const std::string& name, const std::string& value) {
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  OleCheck(props->put_Values(Variant(name), Variant(value)));
}

int NewLineup(const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> props;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    props.emplace_back(name, value);
  }
  ComPtr<ITVLineups> lineups = Lineups();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  OleCheck(lineup->put_Name(args[0]));
  OleCheck(lineup->put_PluginID(args[1]));
  for (const auto& [name, value] : props) SetProperty(lineup.get(), name, value);
  if (const int status = SaveLineup(lineup.get())) return status;
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  std::printf("%d\n", id);
  return 0;
}

int SetLineup(int32_t id, const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& arg : args) {
    std::string name, value;
    if (!SplitAssignment(arg, name, value)) return Usage();
    fields.emplace_back(name, value);
  }
  ComPtr<ITVLineups> lineups = Lineups();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->GetLineup(id, lineup.put()));
  if (!lineup) {
    std::fprintf(stderr, "No lineup %d\n", id);
    return 1;
  }
  for (const auto& [field, value] : fields) {
    int32_t number = 0;
    if (field == "name") {
      OleCheck(lineup->put_Name(value));
    } else if (field == "plugin_id") {
      OleCheck(lineup->put_PluginID(value));
    } else if (field == "update_freq") {
      OleCheck(lineup->put_UpdateFrequency(value));
    } else if (field == "update_time") {
      OleCheck(lineup->put_UpdateTime(DateOf(value)));
    } else if (field == "last_update_time") {
      OleCheck(lineup->put_LastUpdateTime(DateOf(value)));
    } else if (field == "last_update_ok" && ParseId(value, number)) {
      OleCheck(lineup->put_LastUpdateOK(ToVariantBool(number != 0)));
    } else if (field == "last_update_status") {
      OleCheck(lineup->put_LastUpdateStatus(value));
    } else if (field == "tuner_count" && ParseId(value, number)) {
      OleCheck(lineup->put_TunerCount(number));
    } else if (field.rfind("prop:", 0) == 0 && field.size() > 5) {
      SetProperty(lineup.get(), field.substr(5), value);
    } else {
      return Usage();
    }
  }
  if (const int status = SaveLineup(lineup.get())) return status;
  std::printf("saved\n");
  return 0;
}

int DeleteLineup(int32_t id) {
  ComPtr<ITVLineups> lineups = Lineups();
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(lineups->DeleteLineup(id, &deleted));
  std::printf("%s\n", deleted ? "deleted" : "not deleted");
  return deleted ? 0 : 1;
}

int Open(const std::string& file_name) {
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file_name);
  std::printf("%d\n", solvan::tv::ReadListingsSchemaVersion(*db));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  int32_t id = 0;
  try {
    if (command == "open" && args.size() == 1) return Open(args[0]);
    if (command == "lineups" && args.empty()) return ListLineups();
    if (command == "lineup-new" && args.size() >= 2) return NewLineup(args);
    if (command == "lineup-set" && args.size() >= 2 && ParseId(args[0], id))
      return SetLineup(id, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "lineup-delete" && args.size() == 1 && ParseId(args[0], id)) return DeleteLineup(id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
