// What every TV screen object answers as a plug-in: it offers no settings,
// so the host's property calls find none and change nothing.
//
// Threading: as the screen objects, the opener's user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "tv/engine/object/tv_object.h"

template <class I>
class TTVScreenPlugin : public TSolvanTVImpl<I> {
 public:
  explicit TTVScreenPlugin(const IID& iid) : TSolvanTVImpl<I>(iid) {}

  HRESULT GetProperty(int32_t, ISolvanPluginProperty*, VARIANT_BOOL* more) override {
    return this->Safe([&] { *more = VARIANT_FALSE; }, more);
  }
  HRESULT SetProperties(ISolvanItem*, std::string* error_text, VARIANT_BOOL* ok) override {
    return this->Safe(
        [&] {
          if (error_text) error_text->clear();
          *ok = VARIANT_TRUE;
        },
        ok);
  }
  HRESULT EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) override {
    return this->Safe([&] { *done = VARIANT_TRUE; }, done);
  }
};
