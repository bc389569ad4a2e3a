// A tuner's graph, built from the section of a graph description file: its
// filters, how each is obtained, and how their pins connect. The sink graphs
// build on it.
//
// Threading: one thread, the message loop's, owns the graph: it creates,
// runs, stops and destroys it, and OnGraphEvent runs there in the order the
// pipeline posted its messages. No locking.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/media/filter_graph.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::graph {

enum TFilterCategory : uint8_t {
  kCatCapture,
  kCatCrossbar,
  kCatTVAudio,
  kCatTVTuner,
  kCatMpeg2Demux,
  kCatMpeg2Analyzer,
  kCatSbeSink,
  kCatSbeSource,
  kCatAudioDecoder,
  kCatVideoDecoder,
  kCatEncoder,
  kCatBdaCapture,
  kCatBdaTuner,
  kCatBdaProvider,
  kCatBdaTif,
  kCategoryCount
};
// The category's name in graph files ("CAPTURE"); "" outside the table.
std::string CategoryName(int category);
// The index of a name, without regard to case; -1 for none.
int FindCategory(const std::string& name);

struct TSTVFilterInfo {
  std::string ID;
  std::string Name;
  uint8_t Category = 0;
  solvan::media::TFilterPtr Filter;
  bool Connected = false;
  std::string Flags;
};

// What a graph file's section asks for, read without creating anything.
struct TGraphSelection {
  std::vector<xmlNode*> Filters, Connects, Video, Audio;
};
// Steps 2 and 3 of building: the selections and their checks (throws).
TGraphSelection SelectGraphSection(xmlDoc* doc, const std::string& section);

class TSTVGraph {
 public:
  TSTVGraph() = default;
  virtual ~TSTVGraph();
  TSTVGraph(const TSTVGraph&) = delete;
  TSTVGraph& operator=(const TSTVGraph&) = delete;

  // Builds the whole graph from the document's section or throws; a failed
  // build leaves nothing behind.
  void Create(TXmlDocument document, const std::string& section, int32_t instance, bool tolerate = false);

  virtual void Run();
  virtual bool Stop();
  bool IsRunning();

  TSTVFilterInfo* FindFilterRecordById(const std::string& id);
  TSTVFilterInfo* FindFilterRecordByCategory(int category);
  solvan::media::TFilterPtr FindFilterById(const std::string& id);
  solvan::media::TFilterPtr FindFilterByCategory(int category);
  static bool IsPinConnected(const solvan::media::TGraphPin& pin) { return pin.IsConnected(); }
  bool AllFiltersConnected() const;
  // Every attribute of the first element "//" + name selects; empty item when none.
  solvan::com::ComPtr<ISolvanItem> ReadElementAttributes(const std::string& element_name);
  // The debug registration: a dot file "FilterGraph %p pid %x" in the data
  // folder's logs.
  bool AddToRunningObjectTable();
  void RemoveFromRunningObjectTable();
  void AutoDemuxConnect();

  const std::vector<TSTVFilterInfo>& Records() const { return records_; }
  int32_t FailedConnections() const { return failed_connections_; }
  bool TolerateConnectFailures() const { return tolerate_; }
  solvan::media::TFilterGraph* Graph() const { return graph_.get(); }
  // The registered dot file's name, without folder; empty when not registered.
  const std::string& RunningObjectName() const { return rot_name_; }

 protected:
  virtual void AddFilters(const std::vector<xmlNode*>& filters, int32_t instance);
  virtual void FiltersAdded() {}
  virtual void PrepareFilter(TSTVFilterInfo& record);
  virtual void ConnectPins(const std::vector<xmlNode*>& connects);
  virtual void SetMediaElements(const std::vector<xmlNode*>& /*audio*/, const std::vector<xmlNode*>& /*video*/) {}
  virtual void OnGraphEvent(int32_t /*code*/, int64_t /*param1*/, int64_t /*param2*/) {}

 private:
  void ConnectOne(xmlNode* node);
  void Release();

  TXmlDocument document_;
  std::unique_ptr<solvan::media::TFilterGraph> graph_;
  std::vector<TSTVFilterInfo> records_;
  bool tolerate_ = false;
  int32_t failed_connections_ = 0;
  std::string rot_name_;
};

}  // namespace solvan::tv::graph
