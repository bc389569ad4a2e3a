// What the loaders share: reading a list's lines and XML, and making entries.
#pragma once

#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/com/com_base.h"

struct IXMLNode;

namespace solvan::playlists {

// The file's lines (split at CR, LF or CR LF), decoded as UTF-8, or as
// Windows-1252 when the bytes are not valid UTF-8; a leading byte-order mark
// dropped; bytes, when given, gets the file as it is. Raises the system's
// error when the file cannot be read.
std::vector<std::string> ReadListLines(const std::string& path, std::string* bytes = nullptr);

// A new entry appended to list; with a template, its values first.
solvan::com::ComPtr<ISolvanItem> AddEntry(ISolvanItemList* list, ISolvanItem* source);

void SetValue(ISolvanItem* item, const std::string& name, const solvan::oleauto::Variant& value);
// The value as text; empty when missing.
std::string TextValue(ISolvanItem* item, const std::string& name);

// The value of the attribute whose name equals name without regard to case;
// empty when there is none.
std::string AttributeIgnoringCase(IXMLNode* node, const std::string& name);

}  // namespace solvan::playlists
