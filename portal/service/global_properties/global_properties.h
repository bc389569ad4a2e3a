// The GlobalProperties object: ISolvanGlobalProperties over the user's store
// file, "global-properties" in the data folder.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_server.h"
#include "portal/service/global_properties/global_properties_store.h"

class TGlobalProperties : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanGlobalProperties> {
 public:
  // Over the data folder's store.
  TGlobalProperties();
  // Over the given store file (tools and tests).
  explicit TGlobalProperties(std::string file_name);

  HRESULT SetValue(const std::string& property_key, const std::string& value_name, const std::string& value) override;
  HRESULT GetValues(const std::string& property_key, ISolvanItem** values) override;
  HRESULT DeleteValue(const std::string& property_key, const std::string& value_name) override;
  HRESULT DeleteProperty(const std::string& property_key) override;

 private:
  solvan::com::ComModuleObject module_;
  solvan::portal::TGlobalPropertiesStore store_;
};

namespace solvan::portal {

// The data folder's store file.
std::string GlobalPropertiesFileName();

}  // namespace solvan::portal
