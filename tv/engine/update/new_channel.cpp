/*
 * Collects one channel's fields from the import and, on Save, matches them by external id against
 * the channels table. The setters only fill the object; DoSave then checks the required fields,
 * looks the channel up and either inserts it or takes over the stored row id. Statements, log
 * lines and counters go through the session, so an added channel belongs to the update's open
 * transaction.
 */
#include "tv/engine/update/new_channel.h"

#include <exception>
#include <utility>

#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::text::Trim;

using solvan::tv::CellToInt;

TTVNewChannel::TTVNewChannel(ComPtr<ITVListingsUpdateSession> session)
    : TSolvanTVImpl<ITVNewChannel>(IID_ITVNewChannel), session_(std::move(session)) {}

HRESULT TTVNewChannel::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
HRESULT TTVNewChannel::put_ID(int32_t Value) {
  return Safe([&] { id_ = Value; });
}
HRESULT TTVNewChannel::get_Number(int32_t* Value) {
  return Safe([&] { *Value = number_; }, Value);
}
HRESULT TTVNewChannel::put_Number(int32_t Value) {
  return Safe([&] { number_ = Value; });
}
HRESULT TTVNewChannel::get_ExternalID(std::string* Value) {
  return Safe([&] { *Value = external_id_; }, Value);
}
HRESULT TTVNewChannel::put_ExternalID(const std::string& Value) {
  // Trimmed because Save looks the channel up by this exact text: " 12 " and "12" have to lead to
  // the same row.
  return Safe([&] { external_id_ = Trim(Value); });
}
HRESULT TTVNewChannel::get_ShortName(std::string* Value) {
  return Safe([&] { *Value = short_name_; }, Value);
}
HRESULT TTVNewChannel::put_ShortName(const std::string& Value) {
  return Safe([&] { short_name_ = Trim(Value); });
}
HRESULT TTVNewChannel::get_LongName(std::string* Value) {
  return Safe([&] { *Value = long_name_; }, Value);
}
HRESULT TTVNewChannel::put_LongName(const std::string& Value) {
  return Safe([&] { long_name_ = Trim(Value); });
}
HRESULT TTVNewChannel::get_Network(std::string* Value) {
  return Safe([&] { *Value = network_; }, Value);
}
HRESULT TTVNewChannel::put_Network(const std::string& Value) {
  return Safe([&] { network_ = Trim(Value); });
}
HRESULT TTVNewChannel::get_Frequency(std::string* Value) {
  return Safe([&] { *Value = frequency_; }, Value);
}
HRESULT TTVNewChannel::put_Frequency(const std::string& Value) {
  return Safe([&] { frequency_ = Trim(Value); });
}
HRESULT TTVNewChannel::get_ImageID(std::string* Value) {
  return Safe([&] { *Value = image_id_; }, Value);
}
HRESULT TTVNewChannel::put_ImageID(const std::string& Value) {
  return Safe([&] { image_id_ = Trim(Value); });
}

HRESULT TTVNewChannel::Clear() {
  // The session is kept, so the object can serve the next channel. With the number at 0 and the
  // texts empty, a Save before they are filled again ends as incomplete.
  return Safe([&] {
    id_ = number_ = 0;
    external_id_.clear();
    short_name_.clear();
    long_name_.clear();
    network_.clear();
    frequency_.clear();
    image_id_.clear();
  });
}

HRESULT TTVNewChannel::Save(TV_CHANNEL_SAVE_RESULT* Result) {
  return Safe([&] { *Result = DoSave(); }, Result);
}

TV_CHANNEL_SAVE_RESULT TTVNewChannel::DoSave() {
  const ComPtr<ILogger> log = session_->GetLog();
  // Runs before the database is touched. A number of 0, the value after Clear, counts as missing,
  // and so does a negative one.
  if (external_id_.empty() || number_ <= 0 || short_name_.empty()) {
    log->Log("Channel missing external id, number or short name");
    session_->ChannelFailed();
    return TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL;
  }
  try {
    const ComPtr<IDB> db = session_->GetDatabase();
    ComPtr<IDBTable> row =
        db->GetTableArgs("select channel_id, wanted from channels where external_id = ?", {external_id_});
    if (row->Eof()) {
      // The null key lets the database assign channel_id, and LastInsertRowId has to read it
      // before another insert on this connection. New channels start with wanted at 1.
      db->ExecArgs(
          "insert into channels ( channel_id , external_id , number , short_name , long_name , network , frequency , "
          "image_id , wanted ) values ( null , ? , ? , ? , ? , ? , ? , ? , 1 )",
          {external_id_, number_, short_name_, long_name_, network_, frequency_, image_id_});
      id_ = db->LastInsertRowId();
      session_->ChannelAdded();
      return TV_CHANNEL_SAVE_OK;
    }
    // A text that is no number leaves the channel wanted.
    if (CellToInt(row->Field(1), 1) == 0) {
      session_->ChannelRejected();
      return TV_CHANNEL_SAVE_UNWANTED;
    }
    // Only the row id is taken over; number and names in this object stay as the import set them,
    // even where the stored row differs.
    id_ = CellToInt(row->Field(0), 0);
    return TV_CHANNEL_SAVE_OK;
  } catch (const std::exception& e) {
    // The exception ends here as a result value, so the import can go on with its next channel.
    session_->ChannelFailed();
    log->LogExceptionFmt(e, "Saving channel number %d with external id \"%s\" and short name \"%s\"",
                         {number_, external_id_, short_name_});
    return TV_CHANNEL_SAVE_FAILED;
  }
}
