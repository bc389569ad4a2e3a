// One XMLTV file into a running listings update: a counting pass for the
// progress, then the import pass that saves each channel and programme as
// its element ends, and, only when some programme lacks its stop time, one
// pass of the stop-time finder. The file streams: only the open elements
// exist at any time.
//
// Threading: runs on the thread of the listings update that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/xml/sax_parser.h"
#include "interfaces/tv.h"

class TXMLTVStopTimeFinder;

// Counts the start tags named "programme"; builds no element records.
class TXMLTVProgramCounter : public TSaxParser {
 public:
  TXMLTVProgramCounter();
  int32_t Count = 0;

 protected:
  void ElementNameSeen(std::string_view name) override;
};

class TXMLTVImport : public TSaxParser {
 public:
  // Keeps its own copy of the properties: "timezone" ("utc", a zone offset
  // such as "+0100", anything else local time) and "lang" (the language to
  // keep; empty keeps every one).
  TXMLTVImport(solvan::com::ComPtr<ITVListingsImportSystem> import_system, ISolvanItem* properties, std::string file_name);
  ~TXMLTVImport() override;

  // Reads the whole file into the update; raises with the failure's text
  // ("canceled" when the progress sink asked to stop). What was saved before
  // a failure stays saved.
  void Import();

  // An XMLTV date-time ("yyyymmddhhnn[ss] [zone]") as a local reading; an
  // unknown zone means `time_zone` ("utc", an offset, or empty for local
  // time), and a missing one `time_zone` or, when that is empty, UTC.
  // Raises 'Invalid XMLTV date/time "%s"'.
  static DATE ParseDateTime(const std::string& text, const std::string& time_zone);

  int32_t ChannelCount() const { return channel_count_; }
  int32_t ProgramCount() const { return program_count_; }
  int32_t TotalPrograms() const { return total_programs_; }

 protected:
  void StartElement(TSaxElement& element, bool& Continue) override;
  void EndElement(TSaxElement& element, bool& Continue) override;

 private:
  void Log(const std::string& text);
  void OpenProgramme(TSaxElement& element, bool& keep_parsing);
  void ChannelElementEnded(TSaxElement& element, bool& keep_parsing);
  void ProgrammeElementEnded(TSaxElement& element, bool& keep_parsing);
  void FinishChannel(TSaxElement& element);
  bool Wanted(const TSaxElement& element) const;
  bool ReportProgress();

  std::string file_name_;
  solvan::com::ComPtr<ISolvanItem> properties_;
  solvan::com::ComPtr<ITVListingsImportSystem> import_system_;
  solvan::com::ComPtr<ISolvanLog> log_;
  solvan::com::ComPtr<ISLImportProgress> progress_;
  solvan::com::ComPtr<ITVNewChannel> channel_;
  solvan::com::ComPtr<ITVNewProgram> program_;
  std::string time_zone_;
  std::string wanted_language_;
  int32_t channel_count_ = 0;
  int32_t program_count_ = 0;
  int32_t next_channel_number_ = 1;
  int32_t total_programs_ = 0;
  std::unique_ptr<TXMLTVStopTimeFinder> stop_time_finder_;
};
