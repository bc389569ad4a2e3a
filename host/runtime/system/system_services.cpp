/*
 * Does the file, menu, rule and plug-in lookup work behind the system object as free functions
 * that take all they need as arguments. State goes to disk as name=value lines, and the loader and
 * saver must agree on line ends, the escape mark and the treatment of names. Plug-in lookups read
 * description files from a folder unless a scanner has been installed; that scanner is the one
 * piece of shared state and is guarded by a mutex. Lookups mostly answer bad or absent input with
 * an empty result, while creating the media library throws.
 */
#include "host/runtime/system/system_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "foundation/directory_scan.h"
#include "foundation/net/download.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"

using solvan::com::CoCreateInstanceWithReason;
using solvan::com::ComError;
using solvan::com::ComErrorText;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::xml::GetDescriptionFolder;
using solvan::xml::GetDescriptionMainFile;
using solvan::xml::LoadPlugindescription;
using solvan::text::FoldCase;
using solvan::text::SameAsciiText;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::text::Trim;
using solvan::files::MatchesFileMask;
using solvan::bus::MessageValueText;
using solvan::system::DescriptionItem;
using solvan::system::ExpandSystemText;
using solvan::system::ScanPluginDescriptions;
using solvan::system::kStateEscapeMark;

namespace fs = std::filesystem;

namespace {

// Changes only a to z, whatever the locale, and leaves the bytes of other UTF-8 characters alone.
// State file names depend on it, so a different folding would stop existing files from being
// found.
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

namespace {

// An empty folder stays empty. Adding the slash regardless would turn it into "/", the root of the
// file system.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

void PutText(ISolvanItem* item, const std::string& name, const std::string& value) {
  OleCheck(item->put_Values(Variant(name), Variant(value)));
}

// ---- State file escapes ----

bool NeedsEscapes(const std::string& name, const std::string& value) {
  // A "=" matters only in the name, because the loader splits at the first one and leaves the rest
  // to the value. A "%" alone needs no escapes, since a file without the mark is read literally.
  return name.find_first_of("=\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos;
}

// The percent sign must be escaped too, or text that already looks like an escape would change on
// the way back: "%3D" is written as "%253D" and read as "%3D" again.
std::string EscapeStateText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '=': out += "%3D"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Accepts both letter cases, although EscapeStateText writes capitals. The -1 lets the caller tell
// a non-digit from the digit 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes in one pass and does not look at its own output again, so "%253D" becomes "%3D" and not
// "=". A "%" without two hex digits after it is kept as it stands.
std::string UnescapeStateText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    if (text[i] == '%' && i + 2 < text.size() && (hi = HexDigit(text[i + 1])) >= 0 &&
        (lo = HexDigit(text[i + 2])) >= 0) {
      // For "%3D", hi is 3 and lo is 13, which gives 61, the code of "=". The loop's own step
      // passes the "%", and the added 2 passes the digits.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// ---- State files ----

std::string solvan::system::StateFileNameFor(const std::string& data_folder, const std::string& plugin_id, bool has_menu_item,
                             int32_t menu_item_id, const std::string& user_name) {
  // Without an identifier there is no file name; LoadStateFile and SaveStateFile both take the
  // empty path as nothing to do.
  if (plugin_id.empty()) return std::string();
  std::string path = WithSlash(data_folder) + "state/" + plugin_id + ".";
  // State is kept apart for each menu item and user. Plug-in "x" with item 26 and user "anna" gets
  // "x.{01A}.{ANNA}.state"; without a menu item it is "x.state". The number has at least three hex
  // digits and at most eight, so it fits the buffer.
  if (has_menu_item) {
    char id[16];
    std::snprintf(id, sizeof id, "%03X", static_cast<uint32_t>(menu_item_id));
    path += "{" + std::string(id) + "}.{" + AsciiUpper(user_name) + "}.";
  }
  return path + "state";
}

// Returns an item even when the path is empty or the file cannot be opened, so a first run looks
// the same as an empty state.
ComPtr<ISolvanItem> solvan::system::LoadStateFile(const std::string& path) {
  ComPtr<ISolvanItem> state(TDictionary::CreateCounted());
  if (path.empty()) return state;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return state;
    std::string line;
    bool first = true, escaped = false;
    while (std::getline(in, line)) {
      // The file is opened in binary and the saver ends lines with "\r\n", so getline leaves the
      // "\r" on. Kept, it would become part of each value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (first) {
        first = false;
        // The mark counts only on the first line and applies to the whole file. Without it, "%"
        // sequences are plain text, so a value such as "%41" is not altered.
        if (line == kStateEscapeMark) {
          escaped = true;
          continue;
        }
      }
      // The split is made on the raw line, before unescaping, so an escaped "=" inside a name
      // cannot be taken for the separator. Lines with no "=" or with an empty name are skipped.
      size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string name = escaped ? UnescapeStateText(std::string_view(line).substr(0, eq)) : line.substr(0, eq);
      std::string value = escaped ? UnescapeStateText(std::string_view(line).substr(eq + 1)) : line.substr(eq + 1);
      VARIANT_BOOL exists = VARIANT_FALSE;
      // When a name occurs twice in the file, the first line wins.
      OleCheck(state->Exists(name, &exists));
      if (!exists) PutText(state.get(), name, value);
    }
  } catch (...) {
    // What was read so far stands.
  }
  return state;
}

// Collects the pairs first and only then writes, so an error while reading the item leaves the
// existing file untouched. The log function must be callable, because failures to create the
// folder or write the file are reported through it and not returned.
void solvan::system::SaveStateFile(const std::string& path, ISolvanItem* state, const std::function<void(const std::string&)>& log) {
  if (!state || path.empty()) return;
  std::string folder = fs::path(path).parent_path().string();
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) {
    log("Failed to create state directory \"" + WithSlash(folder) + "\" : " + ec.message());
    return;
  }
  std::vector<std::pair<std::string, std::string>> lines;
  int32_t count = 0;
  OleCheck(state->get_Count(&count));
  // One pair that needs escapes switches them on for the whole file, since the mark on the first
  // line covers every line after it.
  bool escape = false;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(state->get_Names(i, &name));
    Variant value;
    OleCheck(state->get_Values(Variant(i), &value));
    std::string text = MessageValueText(value);
    if (name.empty()) continue;
    // Names that differ only in letter case are one entry. The later value replaces the earlier
    // one but keeps the first spelling and position: "Size" with 1 and then "size" with 2 is saved
    // as "Size=2".
    auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return SameText(l.first, name); });
    if (text.empty()) {
      // An empty value takes the name out, as setting it empty does.
      if (same != lines.end()) lines.erase(same);
      continue;
    }
    escape = escape || NeedsEscapes(name, text);
    if (same != lines.end()) {
      same->second = text;
    } else {
      lines.emplace_back(name, text);
    }
  }
  std::string body;
  if (escape) body += std::string(kStateEscapeMark) + "\r\n";
  for (const auto& [name, text] : lines)
    body += (escape ? EscapeStateText(name) : name) + "=" + (escape ? EscapeStateText(text) : text) + "\r\n";
  // Replaced whole: a failed write leaves the old file as it was.
  std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << body;
    // Closed before the test because buffered data may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
      // The reason is taken before the temporary file is removed, as that call may change errno.
      std::string reason = std::error_code(errno, std::generic_category()).message();
      fs::remove(temp, ec);
      log("Failed to save state to \"" + path + "\" : " + reason);
      return;
    }
  }
  // The temporary file lies in the same folder as the target, so the rename stays within one file
  // system and needs no copying.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    log("Failed to save state to \"" + path + "\" : " + ec.message());
  }
}

// ---- Menus ----

ComPtr<ISolvanItemList> solvan::system::SubMenuItemsFor(IMenuitem* menu_item, const std::string& user_name) {
  ComPtr<ISolvanItemList> list(TSolvanItemList::Create());
  // A missing menu item or one without children gives an empty list, not null.
  if (!menu_item) return list;
  ComPtr<IMenuitems> children = menu_item->Get_Menuitems();
  if (!children) return list;
  for (int32_t i = 0; i < children->GetCount(); ++i) {
    ComPtr<IMenuitem> child = children->Get_Item(i);
    ComPtr<IPermissions> perms = child->Get_Permissions();
    // A child without permissions is listed. One whose enabled text is "false" is left out for
    // everybody, before any grants are looked at.
    if (perms) {
      if (SameText(perms->Get_Enabled(), "false")) continue;
      // The grants are consulted only when everyone is "false" and a user name was given; the user
      // must then match one of them, letter case aside.
      if (SameText(perms->Get_Everyone(), "false") && !user_name.empty()) {
        bool granted = false;
        for (int32_t g = 0; g < perms->GetCount() && !granted; ++g) granted = SameText(perms->Get_Grant(g), user_name);
        if (!granted) continue;
      }
    }
    ComPtr<ISolvanItem> entry;
    OleCheck(list->AddNew(entry.put()));
    PutText(entry.get(), "caption", child->Get_Caption());
    PutText(entry.get(), "image", child->Get_Image());
    // Stored as Get_Id returns it and not through PutText, which takes only text.
    OleCheck(entry->put_Values(Variant("menu-item-id"), Variant(child->Get_Id())));
    PutText(entry.get(), "description", child->Get_Description());
    PutText(entry.get(), "sound", child->Get_Sound());
  }
  return list;
}

// ---- Comma texts and rules ----

namespace {

// Guards g_scanner, which one thread may replace while another is copying it.
std::mutex g_hooks_mutex;
TInstalledPluginScanner g_scanner;

// The value of the first "name=value" field of that name (letter case aside).
std::string FieldValue(const std::vector<std::string>& fields, const std::string& name) {
  // A missing field and a field with an empty value both give an empty text, so callers cannot
  // tell them apart. Only the first "=" separates, so the value may contain more of them.
  for (const std::string& f : fields) {
    size_t eq = f.find('=');
    if (eq != std::string::npos && SameText(std::string_view(f).substr(0, eq), name)) return f.substr(eq + 1);
  }
  return std::string();
}

}  // namespace

std::string solvan::system::ExpandSystemText(const std::string& text, ISolvanItem* item) { return ExpandPlaceholders(text, item); }

bool solvan::system::ExecuteCommandRules(const std::string& rules, const std::string& command, ISolvanItem* item,
                         const std::function<ComPtr<ISolvanMessage>(const std::string& subject)>& new_message) {
  // The texts are nested: the rules are a comma text of rules, each rule is one of fields, and the
  // mask and function fields are comma texts again, so inner levels need quoting. Rules are tried
  // in order, and the first one that fits and has a function ends the search.
  for (const std::string& rule : SplitCommaText(rules)) {
    std::vector<std::string> fields = SplitCommaText(rule);
    std::string rule_command = Trim(FieldValue(fields, "command"));
    std::string test = Trim(FieldValue(fields, "test"));
    // Expanded only after the fields have been split, so commas in the item's values cannot add
    // fields to the rule.
    if (item) test = ExpandSystemText(test, item);
    std::string mask = Trim(FieldValue(fields, "mask"));
    std::string function = FieldValue(fields, "function");
    // A rule without a command field applies to every command.
    if (!rule_command.empty() && !SameAsciiText(rule_command, command)) continue;
    if (!test.empty() && !mask.empty()) {
      bool any = false;
      for (const std::string& m : SplitCommaText(mask)) {
        // The test text is folded here because MatchesFolded expects folded input. One fitting
        // mask is enough.
        if (TSubjectMask::OrLiteral(m).MatchesFolded(FoldCase(test))) {
          any = true;
          break;
        }
      }
      if (!any) continue;
    }
    // A fitting rule without a function does not count as handled, and the search goes on with the
    // next rule.
    if (function.empty()) continue;
    std::vector<std::string> parts = SplitCommaText(function);
    // From here on the answer is true even if nothing is sent: a function with fewer than three
    // parts, or no message to fill, still counts as handling the command.
    if (parts.size() < 3) return true;
    ComPtr<ISolvanMessage> message = new_message ? new_message(parts.back()) : nullptr;
    if (!message) return true;
    // The item is copied first so that the rule's own pairs, set below, replace values of the same
    // name.
    if (item) OleCheck(message->CopyFrom(item));
    // Leaves out the first part and the last two; the last was used above as the subject. With
    // five parts the loop takes 1 and 2, and with three it takes none. Writing i + 2 on the left
    // avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 2 < parts.size(); ++i) {
      const std::string& pair = parts[i];
      size_t eq = pair.find('=');
      std::string name = eq == std::string::npos ? pair : pair.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      if (item) value = ExpandSystemText(value, item);
      // A pair whose value is empty after expansion is not set, so a value copied from the item
      // under that name stays.
      if (!name.empty() && !value.empty()) OleCheck(message->put_Values(Variant(name), Variant(value)));
    }
    OleCheck(message->Send());
    return true;
  }
  return false;
}

// ---- Installed plug-ins ----

void solvan::system::SetInstalledPluginScanner(TInstalledPluginScanner scanner) {
  // Replaces the previous scanner; an empty function brings back the scan of the folders.
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_scanner = std::move(scanner);
}

std::vector<ComPtr<IPlugindescription>> solvan::system::ScanPluginDescriptions(const std::string& folder, const std::string& type) {
  std::vector<ComPtr<IPlugindescription>> out;
  std::error_code ec;
  // An empty or missing folder gives an empty result, and the error code form keeps the check from
  // throwing.
  if (folder.empty() || !fs::is_directory(folder, ec)) return out;
  TDirectoryScan scan;
  scan.Folders = {WithSlash(folder)};
  scan.IncludeMasks = {"*.plugin"};
  scan.SkipHidden = true;
  scan.ReadDetails = false;  // the paths are all that is read
  scan.Scan();
  for (int i = 0; i < scan.Count(); ++i) {
    // The try lies inside the loop, so one bad file costs only itself and the scan goes on.
    try {
      ComPtr<IPlugindescription> d = LoadPlugindescription(scan.GetFile(i).FullPath);
      // An empty type lets descriptions of all types through.
      if (!type.empty() && !SameAsciiText(d->Get_Plugintype(), type)) continue;
      auto blank = [](const std::string& s) { return Trim(s).empty(); };
      ComPtr<IProgramdetails> details = d->Get_Programdetails();
      // A description must have all of these fields to be listed, and a field of nothing but
      // blanks counts as missing. A module must name its module type as well.
      if (blank(d->Get_Pluginname()) || blank(d->Get_Shortdescription()) || blank(d->Get_Pluginversion()) ||
          blank(d->Get_Plugintype()) || blank(d->Get_Pluginid()) || !details || blank(details->Get_Mainfile()) ||
          (d->Get_Plugintype() == "module" && blank(d->Get_Moduletype())))
        continue;
      out.push_back(d);
    } catch (...) {
      // An unreadable or malformed description is skipped.
    }
  }
  return out;
}

ComPtr<ISolvanItem> solvan::system::DescriptionItem(IPlugindescription* d) {
  ComPtr<ISolvanItem> item(TDictionary::CreateCounted());
  // These four sections may be absent, which is why the table below tests each one and uses an
  // empty text in its place.
  ComPtr<IWeb> web = d->Get_Web();
  ComPtr<IAuthor> author = d->Get_Author();
  ComPtr<ITerms> terms = d->Get_Terms();
  ComPtr<IProgramdetails> details = d->Get_Programdetails();
  std::pair<const char*, std::string> values[] = {
      {"plugin-name", d->Get_Pluginname()},
      {"plugin-id", d->Get_Pluginid()},
      {"short-description", d->Get_Shortdescription()},
      {"long-description", d->Get_Longdescription()},
      {"default-image", d->Get_Defaultimage()},
      {"default-sound", d->Get_Defaultsound()},
      {"plugin-version", d->Get_Pluginversion()},
      {"plugin-type", d->Get_Plugintype()},
      {"module-type", d->Get_Moduletype()},
      {"plugin-state", d->Get_Pluginstate()},
      {"web-site", web ? web->Get_Site() : std::string()},
      {"web-url", web ? web->Get_Directdownloadurl() : std::string()},
      {"author-name", author ? author->Get_Authorname() : std::string()},
      {"author-email", author ? author->Get_Authoremail() : std::string()},
      {"license-type", terms ? terms->Get_Licensetype() : std::string()},
      {"copyright", terms ? terms->Get_Copyright() : std::string()},
      {"is-dot-net", details ? details->Get_Isdotnet() : std::string()},
      {"min-required-version", details ? details->Get_Minrequiredversion() : std::string()},
      {"max-required-version", details ? details->Get_Maxrequiredversion() : std::string()},
      {"main-file", GetDescriptionMainFile(d)},
      {"path", GetDescriptionFolder(d)},
  };
  for (const auto& [name, value] : values) PutText(item.get(), name, value);
  return item;
}

std::string solvan::system::InstalledGeneralPluginName(const std::string& plugin_id) {
  if (plugin_id.empty()) return std::string();
  try {
    // The scanner is copied under the lock and called after it is released. A slow scan then holds
    // up nobody, and a scanner that itself calls SetInstalledPluginScanner does not deadlock.
    TInstalledPluginScanner scanner;
    {
      std::lock_guard<std::mutex> lock(g_hooks_mutex);
      scanner = g_scanner;
    }
    std::vector<ComPtr<IPlugindescription>> found =
        scanner ? scanner("general") : ScanPluginDescriptions(GetPluginsFolder(), "general");
    // The first description with that identifier wins, letter case aside.
    for (const auto& d : found)
      if (SameText(d->Get_Pluginid(), plugin_id)) return d->Get_Pluginname();
  } catch (...) {
    // Unreadable descriptions name no plug-in.
  }
  return std::string();
}

ComPtr<ISolvanItemList> solvan::system::InstalledPluginItems(const std::string& plugin_type) {
  ComPtr<ISolvanItemList> list(TSolvanItemList::Create());
  // Trimmed and folded so that " Theme " still selects the themes folder below. An empty type
  // gives an empty list here, unlike in ScanPluginDescriptions, where it means all types.
  std::string type = FoldCase(Trim(plugin_type));
  if (type.empty()) return list;
  try {
    TInstalledPluginScanner scanner;
    {
      std::lock_guard<std::mutex> lock(g_hooks_mutex);
      scanner = g_scanner;
    }
    // An installed scanner replaces the folder scan entirely, for themes as well as for plug-ins.
    std::vector<ComPtr<IPlugindescription>> found =
        scanner ? scanner(type) : ScanPluginDescriptions(type == "theme" ? GetThemesFolder() : GetPluginsFolder(), type);
    for (const auto& d : found) OleCheck(list->Add(DescriptionItem(d.get()).get()));
  } catch (...) {
    // The list as far as it got.
  }
  return list;
}

// ---- Screenshots and host facts ----

ComPtr<ISolvanItem> solvan::system::ScreenshotFiles(const std::string& folder) {
  ComPtr<ISolvanItem> item(TDictionary::CreateCounted());
  auto add_matching = [&](const std::string& dir, std::initializer_list<const char*> masks) {
    std::error_code ec;
    std::vector<std::string> names;
    // A folder that does not exist sets ec at once, so the loop body never runs and no names are
    // added.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string name = it->path().filename().string();
      for (const char* m : masks)
        if (MatchesFileMask(name, m)) {
          names.push_back(name);
          break;
        }
    }
    // Directory order is not defined, so the names are sorted to give the same order on each call.
    std::sort(names.begin(), names.end());
    // The full path serves as both name and value. The folder passed in must already end in a
    // slash, as both calls below see to.
    for (const std::string& name : names) PutText(item.get(), dir + name, dir + name);
  };
  if (folder.empty()) return item;
  std::string dir = WithSlash(folder);
  add_matching(dir, {"screenshot.jpg", "screenshot.png"});
  add_matching(dir + "screenshots/", {"*.jpg", "*.png"});
  return item;
}

// Adds to the caller's item, which must not be null, and leaves entries under other names as they
// were.
void solvan::system::FillProgramInfo(ISolvanItem* info, const std::string& version) {
  PutText(info, "solvan-version", version);
  PutText(info, "solvan-path", GetRootFolder());
  PutText(info, "solvan-plugins-path", GetPluginsFolder());
  PutText(info, "solvan-library-path", GetLibraryFolder());
  PutText(info, "solvan-data-path", GetDataFolder());
}

// ---- Downloads and the media library ----

std::string solvan::system::DownloadTextFrom(const std::string& url) {
  // Declared outside the try so that text received before a failure survives it. The caller cannot
  // tell a failed download from an empty or partial one.
  std::string text;
  try {
    HttpGetToStream(url, text);
  } catch (...) {
    // Whatever arrived is the answer.
  }
  return text;
}

ComPtr<ISolvanLibrary> CreateMediaLibrary() {
  ComPtr<ISolvanLibrary> library;
  std::string reason;
  HRESULT hr = CoCreateInstanceWithReason(CLSID_MediaLibrary, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                          ISolvanLibrary::kIID, reinterpret_cast<void**>(library.put()), &reason);
  // The reason from the creation call is preferred, and the general text for the code stands in
  // when there is none.
  if (FAILED(hr)) throw ComError(hr, reason.empty() ? ComErrorText(hr) : reason);
  // Guards against a call that reports success but delivers no object, so callers never get a null
  // library.
  if (!library) throw ComError(E_NOINTERFACE, ComErrorText(E_NOINTERFACE));
  return library;
}
