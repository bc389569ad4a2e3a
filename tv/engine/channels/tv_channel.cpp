/*
 * Loads channels and channel lists from the database and writes edits back by two paths. A channel
 * edit goes through Set, which updates the row first and the cached field second. Edits to a
 * list's name or contents stay in memory until Save runs DoSave, which rewrites the list's row and
 * its membership rows in one transaction. A position in items_ becomes the saved order_number, so
 * Remove and Exchange reach the database only with the next Save.
 */
#include "tv/engine/channels/tv_channel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::JoinCommaText;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::db::SQLArg;
using solvan::tv::JoinChannelListUsers;
using solvan::tv::SplitChannelListUsers;

namespace {

using solvan::tv::CellText;
using solvan::tv::CellToInt;

}  // namespace

// ---- TTVChannel ------------------------------------------------------------

TTVChannel::TTVChannel(IDBTable& row) : TSolvanTVImpl<ITVChannel>(IID_ITVChannel), db_(row.GetDatabase()) {
  Load(row);
}

TTVChannel::TTVChannel(const ComPtr<IDB>& db, int32_t channel_id)
    : TSolvanTVImpl<ITVChannel>(IID_ITVChannel), db_(db) {
  ComPtr<IDBTable> row = db->GetTableArgs("select * from channels where channel_id = ?", {channel_id});
  if (!row->Eof()) Load(*row);
}

// Cells are looked up by column name, so a query may return the columns in any order. A channel_id
// or number that is NULL or not a whole number becomes 0. Only a wanted cell of 1 gives true: 0
// and 2 both hide the channel.
void TTVChannel::Load(IDBTable& row) {
  id_ = CellToInt(row.FieldByName("channel_id"), 0);
  external_id_ = CellText(row.FieldByName("external_id"));
  number_ = CellToInt(row.FieldByName("number"), 0);
  short_name_ = CellText(row.FieldByName("short_name"));
  long_name_ = CellText(row.FieldByName("long_name"));
  network_ = CellText(row.FieldByName("network"));
  frequency_ = CellText(row.FieldByName("frequency"));
  image_id_ = CellText(row.FieldByName("image_id"));
  // Rows that predate the column, or hold no number in it, stay visible.
  wanted_ = CellToInt(row.FieldByName("wanted"), 1) == 1;
}

// The column name is joined into the SQL text because a name cannot be a bound parameter, so
// callers must pass a fixed literal; the value and the identifier are bound.
template <class T>
void TTVChannel::Set(T& field, const char* column, const T& value) {
  // A channel without a connection also stops here, so its field does not change either.
  if (field == value || !db_) return;
  try {
    db_->ExecArgs(std::string("update channels set ") + column + " = ? where channel_id = ?", {SQLArg(value), id_});
  } catch (const std::exception&) {
    return;  // the setter reports nothing; the old value stays
  }
  // Assigned last, so an update that throws cannot leave the field ahead of the row.
  field = value;
}

HRESULT TTVChannel::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
HRESULT TTVChannel::get_ExternalID(std::string* Value) {
  return Safe([&] { *Value = external_id_; }, Value);
}
HRESULT TTVChannel::get_Number(int32_t* Value) {
  return Safe([&] { *Value = number_; }, Value);
}
HRESULT TTVChannel::put_Number(int32_t Value) {
  return Safe([&] { Set(number_, "number", Value); });
}
HRESULT TTVChannel::get_ShortName(std::string* Value) {
  return Safe([&] { *Value = short_name_; }, Value);
}
HRESULT TTVChannel::put_ShortName(const std::string& Value) {
  return Safe([&] { Set(short_name_, "short_name", Value); });
}
HRESULT TTVChannel::get_LongName(std::string* Value) {
  return Safe([&] { *Value = long_name_; }, Value);
}
HRESULT TTVChannel::put_LongName(const std::string& Value) {
  return Safe([&] { Set(long_name_, "long_name", Value); });
}
HRESULT TTVChannel::get_Network(std::string* Value) {
  return Safe([&] { *Value = network_; }, Value);
}
HRESULT TTVChannel::put_Network(const std::string& Value) {
  return Safe([&] { Set(network_, "network", Value); });
}
HRESULT TTVChannel::get_Frequency(std::string* Value) {
  return Safe([&] { *Value = frequency_; }, Value);
}
HRESULT TTVChannel::put_Frequency(const std::string& Value) {
  return Safe([&] { Set(frequency_, "frequency", Value); });
}
HRESULT TTVChannel::get_ImageID(std::string* Value) {
  return Safe([&] { *Value = image_id_; }, Value);
}
HRESULT TTVChannel::put_ImageID(const std::string& Value) {
  return Safe([&] { Set(image_id_, "image_id", Value); });
}
HRESULT TTVChannel::get_Wanted(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(wanted_); }, Value);
}
HRESULT TTVChannel::put_Wanted(VARIANT_BOOL Value) {
  // Whatever differs from VARIANT_FALSE counts as true, so 1 and VARIANT_TRUE (-1) become the same
  // bool before Set compares it with wanted_.
  return Safe([&] { Set(wanted_, "wanted", Value != VARIANT_FALSE); });
}
HRESULT TTVChannel::SetExternalID(const std::string& ID) {
  return Safe([&] { Set(external_id_, "external_id", ID); });
}

HRESULT TTVChannel::GetAsSolvanItem(ISolvanItem** Result) {
  return Safe(
      [&] {
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        item->SetValue("channel-id", Variant(id_));
        item->SetValue("channel-external-id", Variant(external_id_));
        item->SetValue("channel-number", Variant(number_));
        item->SetValue("channel-short-name", Variant(short_name_));
        item->SetValue("channel-long-name", Variant(long_name_));
        item->SetValue("channel-network", Variant(network_));
        item->SetValue("channel-frequency", Variant(frequency_));
        item->SetValue("channel-image-id", Variant(image_id_));
        item->SetValue("channel-wanted", Variant(wanted_));
        // Handed out last, so a throw while filling never gives the caller a half-filled
        // dictionary.
        CopyToOut(item, Result);
      },
      Result);
}

// ---- The users text ----------------------------------------------------------

std::string solvan::tv::JoinChannelListUsers(const std::vector<std::string>& users) { return JoinCommaText(users); }

// Pairs each name with its folded form, sorts by that form and keeps the first of each run of
// equals. For example "bob,Ann,BOB" sorts as Ann, bob, BOB and returns Ann, bob.
std::vector<std::string> solvan::tv::SplitChannelListUsers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> keyed;  // folded, as written
  // std::move is only a cast here; the string is moved inside emplace_back, after FoldCase(name)
  // has been evaluated, so the order of the arguments does not matter.
  for (std::string& name : SplitCommaText(text))
    if (!name.empty()) keyed.emplace_back(FoldCase(name), std::move(name));
  // The stable sort keeps equal keys in the order of the text, so the spelling written first
  // survives.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  // Only the keys are compared, because the previous entry's second string may already have been
  // moved from.
  for (size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) names.push_back(std::move(keyed[i].second));
  return names;
}

// ---- TTVChannelList ----------------------------------------------------------

TTVChannelList::TTVChannelList() : TTVList(IID_ITVChannelList) {}

TTVChannelList::TTVChannelList(const ComPtr<IDB>& db) : TTVChannelList() {
  db_ = db;
  // A negative identifier sends DoSave to its insert branch; the member's default of 0 would make
  // it update instead.
  id_ = -1;
}

TTVChannelList::TTVChannelList(const ComPtr<IDB>& db, IDBTable& row) : TTVChannelList() {
  db_ = db;
  id_ = CellToInt(row.FieldByName("list_id"), -1);
  name_ = CellText(row.FieldByName("name"));
  users_ = SplitChannelListUsers(CellText(row.FieldByName("users")));
  // Selects c.* because the channel constructor reads its fields from this result; clc supplies
  // only membership and order.
  ComPtr<IDBTable> channels = db->GetTableArgs(
      "select c.* from channels c , channel_list_channels clc where clc.list_id = ? and "
      "clc.channel_id = c.channel_id and c.wanted = 1 order by clc.order_number",
      {id_});
  // The constructor reads the current row, so the channel must be made before Next moves on.
  for (; !channels->Eof(); channels->Next()) items_.emplace_back(MakeCom<TTVChannel>(*channels));
}

// The text runs as it stands, with no bound values, so it must not be built from input. The list
// gets no db_, which makes Save answer false and RemoveChannel do nothing. Its channels still take
// the connection from their row, so their setters do write.
ComPtr<TTVChannelList> TTVChannelList::View(IDB& db, const std::string& sql) {
  auto list = MakeCom<TTVChannelList>();
  ComPtr<IDBTable> channels = db.GetTable(sql);
  for (; !channels->Eof(); channels->Next()) list->items_.emplace_back(MakeCom<TTVChannel>(*channels));
  return list;
}

ComPtr<TTVChannelList> TTVChannelList::AllChannels(IDB& db) {
  return View(db, "select * from channels where wanted = 1 order by number");
}

ComPtr<TTVChannelList> TTVChannelList::MasterChannels(IDB& db) {
  return View(db, "select * from channels order by number");
}

HRESULT TTVChannelList::Add(ITVChannel* Channel) {
  return Safe([&] {
    // A hole in the list would fail every later walk over it.
    if (!Channel) throw ComError(E_POINTER, "No channel to add");
    // Duplicates are not looked for: a channel added twice holds two positions, and DoSave issues
    // an insert for each.
    items_.emplace_back(Channel);
  });
}
HRESULT TTVChannelList::Clear() {
  return Safe([&] { items_.clear(); });
}
HRESULT TTVChannelList::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
HRESULT TTVChannelList::get_Name(std::string* Value) {
  return Safe([&] { *Value = name_; }, Value);
}
HRESULT TTVChannelList::put_Name(const std::string& Value) {
  return Safe([&] { name_ = Value; });
}
HRESULT TTVChannelList::Remove(int32_t Index) {
  return Safe([&] {
    // Must come before the erase, which is undefined for a position outside items_. Later items
    // then move down by one.
    CheckIndex(Index);
    items_.erase(items_.begin() + Index);
  });
}
HRESULT TTVChannelList::Exchange(int32_t Index1, int32_t Index2) {
  return Safe([&] {
    CheckIndex(Index1);
    // Both indexes are checked before the swap, so a bad second one leaves the order alone.
    CheckIndex(Index2);
    std::swap(items_[Index1], items_[Index2]);
  });
}

// Replaces the membership rows as a whole instead of comparing them with items_, which covers
// additions, removals and reordering alike.
bool TTVChannelList::DoSave() {
  // Returning before the try block means that Rollback never runs for a transaction this call did
  // not begin.
  if (!db_ || !db_->TryBeginTransaction()) return false;
  try {
    const std::string users = JoinChannelListUsers(users_);
    if (id_ >= 0) {
      db_->ExecArgs("update channel_lists set name = ? , users = ? where list_id = ?", {name_, users, id_});
      db_->ExecArgs("delete from channel_list_channels where list_id = ?", {id_});
    } else {
      db_->ExecArgs("insert into channel_lists ( list_id , name , users ) values ( null , ? , ? )", {name_, users});
      // Read before the loop, because the membership rows need this key and their own inserts
      // would replace the last row identifier.
      id_ = db_->LastInsertRowId();
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      int32_t channel_id = 0;
      // Asked through the interface, since Add accepts any ITVChannel and not only a TTVChannel.
      OleCheck(items_[i]->get_ID(&channel_id));
      // Order numbers start at 1, so three items get 1, 2 and 3, and the constructor's "order by"
      // restores that sequence.
      db_->ExecArgs("insert into channel_list_channels ( list_id , channel_id , order_number ) values ( ? , ? , ? )",
                    {id_, channel_id, static_cast<int32_t>(i + 1)});
    }
    db_->Commit();
    return true;
  } catch (const std::exception&) {
    try {
      db_->Rollback();
    } catch (const std::exception&) {
      // The save already failed; nothing more to report.
    }
    return false;
  }
}

// An error in one of the statements arrives as VARIANT_FALSE in Result, because DoSave catches it
// before Safe could see it.
HRESULT TTVChannelList::Save(VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(DoSave()); }, Result);
}

// A list without users is for everyone, and an empty user matches every list. With users Ann and
// Bob, "Ann" and "" give true and "Carl" gives false.
bool TTVChannelList::ForUser(std::string_view user) const {
  if (users_.empty() || user.empty()) return true;
  return std::any_of(users_.begin(), users_.end(), [&](const std::string& u) { return SameText(u, user); });
}

HRESULT TTVChannelList::IsForUser(const std::string& User, VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(ForUser(User)); }, Result);
}

// Compares identifiers and not pointers, because each load makes new objects for the same channel.
// A null channel is answered with false, not with an error.
HRESULT TTVChannelList::ContainsChannel(ITVChannel* Channel, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        if (!Channel) return;
        int32_t wanted_id = 0;
        OleCheck(Channel->get_ID(&wanted_id));
        for (const ComPtr<ITVChannel>& c : items_) {
          int32_t id = 0;
          OleCheck(c->get_ID(&id));
          if (id == wanted_id) {
            *Result = VARIANT_TRUE;
            return;
          }
        }
      },
      Result);
}

// Changes only the list in memory; the membership row goes with the next Save. A channel that is
// not in the list is no error.
HRESULT TTVChannelList::RemoveChannel(ITVChannel* Channel) {
  return Safe([&] {
    if (!db_ || !Channel) return;
    int32_t wanted_id = 0;
    OleCheck(Channel->get_ID(&wanted_id));
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      int32_t id = 0;
      OleCheck((*it)->get_ID(&id));
      if (id == wanted_id) {
        // The erase invalidates the iterator, so the walk has to end here; a second entry of the
        // same channel stays.
        items_.erase(it);
        return;
      }
    }
  });
}

// ---- TTVChannelLists ---------------------------------------------------------

TTVChannelLists::TTVChannelLists(const ComPtr<IDB>& db, std::string_view user)
    : TTVList(IID_ITVChannelLists) {
  ComPtr<IDBTable> rows = db->GetTable("select * from channel_lists order by lower( name )");
  for (; !rows->Eof(); rows->Next()) {
    auto list = MakeCom<TTVChannelList>(db, *rows);
    // The user test needs the parsed names, so it runs on the finished list; the channels of a
    // list dropped here have been loaded as well.
    if (list->ForUser(user)) items_.emplace_back(list);
  }
}
