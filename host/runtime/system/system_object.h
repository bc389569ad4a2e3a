// The system object: what a plug-in can do in the host, one per plug-in
// record, handed to the plug-in with every message.
//
// It forwards to its record, to the record's internal system and to the
// shared services. Once the record is gone, every method that needs it
// answers success with an empty result and does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/objects/intf_object.h"
#include "host/runtime/bus/plugin_record.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "foundation/plugin_kit/timer_manager.h"
#include "interfaces/host.h"

// Counted object that sits between a plug-in and its record. The ISolvan interfaces face the
// plug-in, while IRecordSystem is the side through which the record sets the handle, reaches the
// mask list and detaches itself. The object can outlive the record, because a plug-in may still
// hold a counted reference, so a method that uses record_ must test it for null first. The masks,
// handle and timers are members of this object and do not depend on that pointer.
class TSystem final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanSystem, ISolvanMenuLauncher>,
                      public IRecordSystem {
 public:
  explicit TSystem(TPlugin* record);
  ~TSystem() override;

  // Makes every new record's system object a TSystem.
  static void Install();
  // Takes a reference, so a system object made here starts out with a record. The result is
  // counted, and the caller's ComPtr holds one reference.
  static solvan::com::ComPtr<IRecordSystem> Create(TPlugin& record);

  // ISolvanInstrumentation is answered by the usage-event object.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  // This and Release send calls made through either base to the one count in TSolvanIntfObject. A
  // second count for IRecordSystem would let one side destroy the object while the other still
  // held it.
  int32_t AddRef() override { return TSolvanIntfObject::AddRef(); }
  int32_t Release() override { return TSolvanIntfObject::Release(); }

  // ---- IRecordSystem ----
  ISolvanSystem* Interface() override { return this; }
  // Hands out the list itself, so a mask the caller adds or removes changes what MatchesMasks
  // answers from then on.
  TSubjectMaskList& SubjectMasks() override { return masks_; }
  // Until this is called, Handle answers 0, the initial value of handle_.
  void SetHandle(uint32_t handle) override { handle_ = handle; }
  uint32_t Handle() override { return handle_; }
  // Clears the pointer and nothing else: masks_, handle_ and timers_ keep their contents. It must
  // run before the record is destroyed, since record_ is a plain pointer that cannot tell when its
  // target has gone.
  void DetachRecord() override { record_ = nullptr; }

  // Null after DetachRecord, so test the result on each use and do not keep it across calls that
  // may end the record.
  TPlugin* Record() const { return record_; }
  TTimerManager& Timers() { return timers_; }
  bool MatchesMasks(const std::string& subject) const { return masks_.Matches(subject); }
  // Empty without a record or without a description.
  std::string StateFileName();
  // Whether the message was made by the plug-in with that identifier, by
  // the queue's record of its source handle (ISolvanMessageOrigin).
  bool IsMessageFromPlugin(ISolvanMessage* message, const std::string& plugin_id);
  // The timer manager's expiry: a message from the plug-in to the target.
  void OnTimerExpired(int32_t timer_id, int32_t target_handle, int32_t count, ISolvanItem* values,
                      const std::string& subject);

  // ---- ISolvanSystem ----
  HRESULT NewMessage(const std::string& subject, ISolvanMessage** message) override;
  HRESULT AddSubjectMask(const std::string& mask) override;
  HRESULT RemoveSubjectMask(const std::string& mask) override;
  HRESULT LogDebug(const std::string& text) override;
  HRESULT Log(const std::string& text) override;
  HRESULT get_Handle(int32_t* handle) override;
  HRESULT NewItem(ISolvanItem** item) override;
  HRESULT NewScreen(const std::string& screen_name, ISolvanItem* properties, ISolvanScreen** screen) override;
  HRESULT get_MenuItemCaption(std::string* caption) override;
  HRESULT get_MenuItemImage(std::string* image) override;
  HRESULT LaunchMenuItem(int32_t menu_item_id, const std::string& pin) override;
  HRESULT CloseMe() override;
  HRESULT NewPopupScreen(const std::string& screen_name, ISolvanItem* properties, double width, double height,
                         const std::string& horizontal_alignment, const std::string& vertical_alignment,
                         ISolvanScreen** screen) override;
  HRESULT Shutdown() override;
  HRESULT get_MediaLibrary(ISolvanLibrary** library) override;
  HRESULT get_ConfigurationFile(std::string* path) override;
  HRESULT LoadState(ISolvanItem** state) override;
  HRESULT SaveState(ISolvanItem* state) override;
  HRESULT get_CurrentUser(std::string* user_name) override;
  HRESULT GetSubMenuItems(ISolvanItemList** items) override;
  HRESULT get_IsHomeModule(VARIANT_BOOL* is_home) override;
  HRESULT get_Users(ISolvanItemList** users) override;
  HRESULT Login(const std::string& user_name) override;
  HRESULT Logout() override;
  HRESULT Translate(const std::string& text, std::string* translated) override;
  HRESULT LaunchFirstSubMenuItem() override;
  // VARIANT_TRUE is -1, not 1, so compare such a flag with VARIANT_FALSE when testing it.
  HRESULT get_ReceiveTargeted(VARIANT_BOOL* receive) override;
  HRESULT put_ReceiveTargeted(VARIANT_BOOL receive) override;
  HRESULT DownloadText(const std::string& url, std::string* text) override;
  HRESULT FindSoundFile(const std::string& sound_name, std::string* path) override;
  HRESULT CreateRepeatingTimer(const std::string& unit, int32_t interval, int32_t count, const std::string& subject,
                               ISolvanItem* values, int32_t* timer) override;
  // A DATE is a double that counts days, with the time of day in its fraction: 0.25 is 06:00 and
  // 0.75 is 18:00.
  HRESULT CreateTimerAtTime(DATE time_of_day, int32_t count, const std::string& subject, ISolvanItem* values,
                            int32_t* timer) override;
  // Takes the number that one of the timer-creating methods stored through its timer argument.
  HRESULT KillTimer(int32_t timer) override;
  HRESULT get_DebugLogger(ISolvanLog** log) override;
  HRESULT get_Logger(ISolvanLog** log) override;
  HRESULT ExpandText(const std::string& text, ISolvanItem* item, std::string* expanded) override;
  HRESULT GetDataFolder(const std::string& sub_folder, std::string* path) override;
  HRESULT NewItemList(ISolvanItemList** list) override;
  HRESULT PublishData(const std::string& feed_subject, ISolvanItem* item) override;
  HRESULT RemoveData(const std::string& feed_subject) override;
  HRESULT RequestData(const std::string& feed_subject) override;
  HRESULT RequestDataList() override;
  HRESULT KillAllTimers() override;
  HRESULT CreateRepeatingWakeTimer(const std::string& unit, int32_t interval, int32_t count,
                                   const std::string& subject, ISolvanItem* values, int32_t* timer) override;
  HRESULT CreateWakeTimerAtTime(DATE time_of_day, int32_t count, const std::string& subject, ISolvanItem* values,
                                int32_t* timer) override;
  HRESULT ExecuteRules(const std::string& rules, const std::string& command, ISolvanItem* item,
                       VARIANT_BOOL* handled) override;
  HRESULT get_AppVersion(std::string* version) override;
  HRESULT GetInstalledPlugins(const std::string& plugin_type, ISolvanItemList** plugins) override;
  HRESULT GetScreenshots(const std::string& folder, ISolvanItem** screenshots) override;
  HRESULT get_ThemeID(std::string* theme_id) override;
  HRESULT put_ThemeID(const std::string& theme_id) override;
  HRESULT LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties) override;
  HRESULT GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) override;
  HRESULT GetEmptyPair(const solvan::oleauto::Variant& unused, IUnknown** first, IUnknown** second) override;
  HRESULT GetSystemInfo(const std::string& name, ISolvanItem** info) override;
  HRESULT FlushImageCache(const std::string& image_source) override;

  // ---- ISolvanMenuLauncher ----
  HRESULT LaunchMenuItemWithData(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) override;

 private:
  // Has the parameters of CreateRepeatingTimer and CreateRepeatingWakeTimer plus the wake flag
  // that tells the two apart, so a change here concerns both kinds.
  HRESULT AddTimer(const std::string& unit, int32_t interval, int32_t count, const std::string& subject,
                   ISolvanItem* values, bool wake, int32_t* timer);
  // The same arrangement for CreateTimerAtTime and CreateWakeTimerAtTime, which take a time of day
  // in place of a unit and an interval.
  HRESULT AddClock(DATE time_of_day, int32_t count, const std::string& subject, ISolvanItem* values, bool wake,
                   int32_t* timer);
  // A new message from the plug-in; null without a record.
  solvan::com::ComPtr<ISolvanMessage> MessageFromPlugin(const std::string& subject);
  void SendDataFeed(const std::string& subject, const std::string& feed_subject, ISolvanItem* values);
  std::string CurrentUser();

  // Not owned and not counted. Holding a counted reference here instead could keep the record and
  // its system object alive through each other.
  TPlugin* record_;
  TSubjectMaskList masks_;
  bool closed_ = false;
  uint32_t handle_ = 0;
  // Held by value, so the timer manager is destroyed together with this object and cannot outlast
  // it.
  TTimerManager timers_;
  // The counted reference keeps the usage-event object alive for as long as this object holds it.
  solvan::com::ComPtr<ISolvanInstrumentation> instrumentation_;
};
