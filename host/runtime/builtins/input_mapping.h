// The input-mapping built-in: looks each "input" (source, key) up in the
// configuration's input actions and, when an action maps it, consumes the
// "input" and broadcasts "command" with the action's name. Also answers
// "input.get-command-map" with the whole map.
#pragma once

#include <memory>
#include <string>

#include "foundation/xml/configuration.h"
#include "host/runtime/bus/plugin_record.h"

class TDictionary;

class TInputMapperBuiltin : public TPlugin {
 public:
  // Reads the map once from the configuration's input actions (none: empty).
  explicit TInputMapperBuiltin(IConfiguration* configuration);
  ~TInputMapperBuiltin() override;

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // The action for "source:key" (letter case aside); "" when none.
  std::string ActionFor(const std::string& source, const std::string& key) const;
  int MapCount() const;

 private:
  std::unique_ptr<TDictionary> map_;
};
