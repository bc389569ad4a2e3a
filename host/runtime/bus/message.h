// The message of the bus and its two text forms.
//
// A message is an item of named values with a subject, a sender (name and
// handle), a target handle (0: everyone), a system flag and a list of further
// items. It posts itself to the queue of the record that made it.
//
// The inter-process text is a list of fields joined by one separator:
//   MSG, subject, source name, source handle, target handle, "SYS" or empty,
//   source window, N, N pairs of name and escaped value, M, and per list item
//   its count K and K pairs.
// The network line is the same without the source window, every field
// followed by a TAB, ended by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/bus/message_items.h"

class TSolvanMessage : public solvan::objects::TSolvanIntfImpl<TDictionary, ISolvanMessage> {
 public:
  // A new counted message posting to queue (may be null: sending drops it).
  TSolvanMessage(IMessageQueue* queue, bool is_system, const std::string& subject, const std::string& source_name,
                 uint32_t source_handle);
  static solvan::com::ComPtr<ISolvanMessage> New(IMessageQueue* queue, bool is_system, const std::string& subject,
                                    const std::string& source_name, uint32_t source_handle);

  // The item's methods, answered by the item for both interfaces.
  HRESULT get_Values(const solvan::oleauto::Variant& key, solvan::oleauto::Variant* value) override { return TDictionary::get_Values(key, value); }
  HRESULT put_Values(const solvan::oleauto::Variant& key, const solvan::oleauto::Variant& value) override {
    return TDictionary::put_Values(key, value);
  }
  HRESULT get_Count(int32_t* count) override { return TDictionary::get_Count(count); }
  HRESULT Exists(const std::string& name, VARIANT_BOOL* exists) override { return TDictionary::Exists(name, exists); }
  HRESULT get_Names(int32_t position, std::string* name) override { return TDictionary::get_Names(position, name); }
  HRESULT Clear() override { return TDictionary::Clear(); }
  HRESULT GetValueDef(const std::string& name, const solvan::oleauto::Variant& default_value, solvan::oleauto::Variant* value) override {
    return TDictionary::GetValueDef(name, default_value, value);
  }
  HRESULT CopyFrom(ISolvanItem* source) override { return TDictionary::CopyFrom(source); }

  HRESULT get_Subject(std::string* subject) override;
  HRESULT get_IsSystem(VARIANT_BOOL* is_system) override;
  HRESULT SubjectIs(const std::string& mask, VARIANT_BOOL* matches) override;
  HRESULT Send() override;
  HRESULT SendTo(int32_t handle) override;
  HRESULT get_SourceName(std::string* name) override;
  HRESULT get_SourceHandle(int32_t* handle) override;
  HRESULT IsCommand(const std::string& command, VARIANT_BOOL* is_command) override;
  HRESULT SendToSystem() override;
  HRESULT IsFromScreen(ISolvanScreen* screen, VARIANT_BOOL* from_screen) override;
  HRESULT IsFromControl(ISolvanControl* control, VARIANT_BOOL* from_control) override;
  HRESULT IsPluginLoaded(VARIANT_BOOL* loaded) override;
  HRESULT get_TargetHandle(int32_t* handle) override;
  HRESULT put_TargetHandle(int32_t handle) override;
  HRESULT IsPluginClosing(VARIANT_BOOL* closing) override;
  HRESULT IsAction(VARIANT_BOOL* is_action) override;
  HRESULT get_Lists(ISolvanItemList** lists) override;
  HRESULT put_Lists(ISolvanItemList* lists) override;
  HRESULT get_SourceWindow(int32_t* window) override;
  HRESULT put_SourceWindow(int32_t window) override;
  HRESULT get_RemoteSourceHandle(int32_t* handle) override;
  HRESULT put_RemoteSourceHandle(int32_t handle) override;

  // Keeps the value of that name out of the debug log (it shows "<masked>"):
  // the message carries a secret to its receiver and to nobody else.
  void MaskInLog(const std::string& name);
  bool MaskedInLog(std::string_view name) const;

 private:
  bool Matches(const std::string& mask) const;
  void DoSend();

  solvan::com::ComPtr<IMessageQueue> queue_;
  std::string subject_;
  std::string source_name_;
  uint32_t source_handle_;
  bool system_;
  uint32_t target_ = 0;
  solvan::com::ComPtr<ISolvanItemList> lists_;
  int32_t source_window_ = 0;
  uint32_t remote_source_handle_ = 0;
  std::vector<std::string> masked_;
};

namespace solvan::bus {

// While a secret entry is open (a password being typed on screen), the debug
// log masks every value of key strokes, commands and control events (the
// keys chosen are in them) and every "text" value, so that no character of
// the secret can be read back from it. Entries nest.
void BeginSecretEntry();
void EndSecretEntry();
bool SecretEntryOpen();

// The separator of the window transport and of network lines.
inline constexpr char kTabSeparator = '\t';

}  // namespace solvan::bus

// The value as text (Empty and Null give ""), separator to byte 1, LF to
// byte 2, CR to byte 3. Throws for a value without a text form (an array).
std::string EscapeFieldValue(const solvan::oleauto::Variant& value, char separator);
std::string UnescapeFieldValue(std::string_view text, char separator);

namespace solvan::bus {

// Cuts a text into fields at each separator: a separator at the very start is
// skipped, one at the end gives a final empty field.
std::vector<std::string> SplitMessageFields(std::string_view text, char separator);

}  // namespace solvan::bus

std::string MessageToText(ISolvanMessage* message, char separator);

// The message a text describes, posting to queue. With a non-zero proxy
// handle, the source handle becomes the proxy handle and the text's source
// handle the remote source handle. Null for fewer than six fields (a leading
// "MSG" not counted). Throws std::runtime_error for a handle field that is
// no whole number and for counts that call for more fields than are left.
solvan::com::ComPtr<ISolvanMessage> MessageFromText(std::string_view text, IMessageQueue* queue, uint32_t proxy_handle,
                                       char separator);
solvan::com::ComPtr<ISolvanMessage> MessageFromFields(const std::vector<std::string>& fields, IMessageQueue* queue,
                                         uint32_t proxy_handle, char separator);

// The source handle field of an inter-process text; 0 when missing or no number.
uint32_t TextSourceHandle(std::string_view text, char separator);

std::string MessageToNetworkLine(ISolvanMessage* message);

// Fills message from the fields after the command word "MSG" of a network
// line: target handle (field 3), values and list items (field 5 on). Fields
// past the end read as empty; counts that call for more fields than are left
// make the line malformed (std::runtime_error) before anything is stored.
void ReadNetworkMessage(ISolvanMessage* message, const std::vector<std::string>& fields);

namespace solvan::bus {

// A value's text for logs and text forms: "" for Empty and Null.
std::string MessageValueText(const solvan::oleauto::Variant& value);

}  // namespace solvan::bus
