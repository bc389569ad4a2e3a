// An event-driven XML reader for files too large for a document tree (the
// listings import's XMLTV files, portal feeds): the file is fed to the XML
// library's push parser in chunks, and only the open elements exist at any
// time, each as a light record with its name, attributes and text.
//
// Derived parsers override the start and end steps, or an owner hooks the two
// events; either may stop the parse, with its own error text or without.
// Files are read locally only: no network access, no external entities, no
// DTD loading.
//
// A parser is used by one thread at a time; every step and event runs on the
// thread that called ParseFile or ParseStream.
#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/item.h"

// One open element.
class TSaxElement {
 public:
  TSaxElement();
  ~TSaxElement();
  TSaxElement(const TSaxElement&) = delete;
  TSaxElement& operator=(const TSaxElement&) = delete;

  // The local name (prefix removed).
  std::string Name;
  // The character data received while the element was innermost; trimmed of
  // codes 0 to 32 at both ends once the element has ended.
  std::string Text;
  // One text value per attribute, under its local name (a later attribute of
  // the same local name wins).
  solvan::com::ComPtr<TDictionary> Attributes;
  // The element it was opened in; null for the root.
  TSaxElement* Parent = nullptr;
};

class TSaxParser {
 public:
  // Called with the parser, the element and a Continue flag that the handler
  // may clear to stop the parse.
  using TElementEvent = std::function<void(TSaxParser& parser, TSaxElement& element, bool& Continue)>;

  TSaxParser();
  virtual ~TSaxParser();
  TSaxParser(const TSaxParser&) = delete;
  TSaxParser& operator=(const TSaxParser&) = delete;

  // Reads the whole file. Raises std::runtime_error with
  //   The file "<name>" does not exist
  //   Failed to parse data from file <name> : <reason>   (malformed XML, a stopped parse)
  //   ErrorText, when a step set it before the parse failed or stopped.
  // An error raised by a step or event ends the parse and reaches the caller as it is.
  void ParseFile(const std::string& file_name);
  // Reads a whole document from the stream, which stays the caller's. Raises
  // std::runtime_error with ErrorText when a step set it, else with
  //   Failed to parse data from stream : <reason>
  // An error raised by a step or event reaches the caller as it is.
  void ParseStream(std::istream& stream);
  // The innermost open element; null when none is open.
  TSaxElement* CurrentElement() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  // Inside the start step: the value of the attribute at that index; empty
  // for an index out of range and outside the step.
  std::string AttributeValue(int index) const;

  TElementEvent OnElementStart;
  TElementEvent OnElementEnd;
  // Cleared when a parse starts; a step that stops the parse may set it.
  std::string ErrorText;
  // Off: only ElementNameSeen runs; no record, attribute or text is built.
  bool BuildElements = true;

 protected:
  // Every element's local name, before anything is built for it.
  virtual void ElementNameSeen(std::string_view name);
  // The element has just been opened, with its attributes. Calls OnElementStart.
  virtual void StartElement(TSaxElement& element, bool& Continue);
  // The element has ended and its text is trimmed; right after, its record
  // (attributes included) is emptied for a later element. Calls OnElementEnd.
  virtual void EndElement(TSaxElement& element, bool& Continue);

 private:
  friend struct TSaxCallbacks;
  // Feeds what read gives (an error text, or bytes and whether they are the
  // last) to the XML library; describe makes the error of a failed parse.
  void Parse(const char* name, const std::function<std::string(char*, size_t, size_t&, bool&)>& read,
             const std::function<std::string(const std::string&)>& describe);
  void Stop();
  // Records of ended elements serve later ones: a guide has millions of
  // elements and only a handful open at a time.
  std::unique_ptr<TSaxElement> NewElement();
  void FreeElement(std::unique_ptr<TSaxElement> element);

  std::vector<std::unique_ptr<TSaxElement>> stack_;
  std::vector<std::unique_ptr<TSaxElement>> spare_;
  void* context_ = nullptr;                  // the XML library's parser while a parse runs
  const unsigned char** attributes_ = nullptr;  // the start step's attributes
  int attribute_count_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};
