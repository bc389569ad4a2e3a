// The frequency lists that DVB scans offer: XML files directly in a folder
// (the install root's "tv/tuning/"), one file mask per delivery system
// ("*.dvbt", "*.dvbs", "*.dvbc"), each holding named sources whose entries are
// elements with attributes ("cf", "bw", "m", "p", "r", ...).
//
// Files are read in name order, without network access, external entities or
// DTD loading. Neither operation fails: a file that cannot be read, is no
// frequency list or lacks the source adds nothing. Any thread may call them.
#pragma once

#include <memory>
#include <string>

#include "foundation/text_utils.h"
#include "interfaces/host.h"
#include "platform/com/com_base.h"

// Every source name of the matching files, in file order then document order,
// duplicates included; a source without "name" (any letter case) gives "".
std::unique_ptr<TStringList> GetFrequencySourceNames(const std::string& folder, const std::string& mask);

// The entries of every source whose blank-normalized "name" equals `name`,
// file after file, each combined with the symbol-rate variants read so far.
// `found`, when given, tells whether any file holds such a source, with
// entries or without.
solvan::com::ComPtr<ISolvanItemList> LoadFrequencies(const std::string& folder, const std::string& mask,
                                                     const std::string& name, bool* found = nullptr);

namespace solvan::tv {

// The folder of the installation's frequency lists: "<root>tv/tuning/".
std::string FrequencyListFolder();

}  // namespace solvan::tv
