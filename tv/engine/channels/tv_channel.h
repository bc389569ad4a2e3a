// The channels of a lineup and the users' channel lists, over the lineup's
// listings database.
//
// A channel is one row of `channels`; its setters write through at once (a
// value that does not change runs no statement, a failed update keeps the
// old value). A channel list is either a saved list of `channel_lists`, a new
// list not yet saved (ID -1), or a read-only view of all channels (ID 0, no
// database). Values always reach SQL as bound parameters.
//
// Threading: objects are used on the thread of their apartment and share the
// listings object's connection; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_list.h"
#include "tv/engine/object/tv_object.h"

class TTVChannel final : public TSolvanTVImpl<ITVChannel> {
 public:
  // From the current row of a result (columns by name); the row's connection
  // becomes the channel's.
  explicit TTVChannel(IDBTable& row);
  // The row of that identifier on the connection; without a row the channel
  // has identifier 0, number 0, empty texts and Wanted false.
  TTVChannel(const solvan::com::ComPtr<IDB>& db, int32_t channel_id);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT get_ExternalID(std::string* Value) override;
  HRESULT get_Number(int32_t* Value) override;
  HRESULT put_Number(int32_t Value) override;
  HRESULT get_ShortName(std::string* Value) override;
  HRESULT put_ShortName(const std::string& Value) override;
  HRESULT get_LongName(std::string* Value) override;
  HRESULT put_LongName(const std::string& Value) override;
  HRESULT get_Network(std::string* Value) override;
  HRESULT put_Network(const std::string& Value) override;
  HRESULT get_Frequency(std::string* Value) override;
  HRESULT put_Frequency(const std::string& Value) override;
  HRESULT get_ImageID(std::string* Value) override;
  HRESULT put_ImageID(const std::string& Value) override;
  HRESULT get_Wanted(VARIANT_BOOL* Value) override;
  HRESULT put_Wanted(VARIANT_BOOL Value) override;
  HRESULT GetAsSolvanItem(ISolvanItem** Result) override;
  HRESULT SetExternalID(const std::string& ID) override;

  int32_t ID() const { return id_; }

 private:
  void Load(IDBTable& row);
  // Writes the column when the value differs; keeps the field on failure.
  template <class T>
  void Set(T& field, const char* column, const T& value);

  solvan::com::ComPtr<IDB> db_;
  int32_t id_ = 0;
  std::string external_id_;
  int32_t number_ = 0;
  std::string short_name_, long_name_, network_, frequency_, image_id_;
  bool wanted_ = false;
};

namespace solvan::tv {

// The `users` column: names joined by commas, a name holding a blank, a
// control character, a comma or a double quote written in double quotes
// with inner double quotes doubled.
std::string JoinChannelListUsers(const std::vector<std::string>& users);
// Reads it back: commas and unquoted blanks both separate names; empty
// names are dropped. The names come sorted without regard to case, each once.
std::vector<std::string> SplitChannelListUsers(std::string_view text);

}  // namespace solvan::tv

class TTVChannelList final : public TTVList<ITVChannelList, ITVChannel> {
 public:
  // A new list on the connection: ID -1, no name, no users.
  explicit TTVChannelList(const solvan::com::ComPtr<IDB>& db);
  // A saved list from the current row of a `channel_lists` result, with its
  // wanted channels in list order.
  TTVChannelList(const solvan::com::ComPtr<IDB>& db, IDBTable& row);
  // A view (ID 0, no database) of the channels the query selects.
  static solvan::com::ComPtr<TTVChannelList> View(IDB& db, const std::string& sql);
  // Every wanted channel by number; every channel by number.
  static solvan::com::ComPtr<TTVChannelList> AllChannels(IDB& db);
  static solvan::com::ComPtr<TTVChannelList> MasterChannels(IDB& db);

  HRESULT Add(ITVChannel* Channel) override;
  HRESULT Clear() override;
  HRESULT get_ID(int32_t* Value) override;
  HRESULT get_Name(std::string* Value) override;
  HRESULT put_Name(const std::string& Value) override;
  HRESULT Remove(int32_t Index) override;
  HRESULT Exchange(int32_t Index1, int32_t Index2) override;
  HRESULT Save(VARIANT_BOOL* Result) override;
  HRESULT IsForUser(const std::string& User, VARIANT_BOOL* Result) override;
  HRESULT ContainsChannel(ITVChannel* Channel, VARIANT_BOOL* Result) override;
  HRESULT RemoveChannel(ITVChannel* Channel) override;

  bool ForUser(std::string_view user) const;
  const std::vector<std::string>& Users() const { return users_; }

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  TTVChannelList();
  bool DoSave();

  solvan::com::ComPtr<IDB> db_;
  int32_t id_ = 0;
  std::string name_;
  std::vector<std::string> users_;
};

class TTVChannelLists final : public TTVList<ITVChannelLists, ITVChannelList> {
 public:
  // The saved lists by name (case ignored) that are for the user.
  TTVChannelLists(const solvan::com::ComPtr<IDB>& db, std::string_view user);
};
