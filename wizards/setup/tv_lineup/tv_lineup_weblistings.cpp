// The web listings pages of the TV lineup wizard: country, zip code, the
// service's providers for it, the chosen provider's channels, and the lineup
// saved with what the engine's web listings importer reads.
#include <stdexcept>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "wizards/setup/tv_lineup/listings_lists.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/tv_lineup/tv_lineup_wizard.h"

namespace solvan::wizards {

namespace {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using namespace solvan::wizards::pages;

constexpr uint8_t kUsa = 0, kCanada = 1;
constexpr char kServiceTitle[] = "Orvel! Hearth for TV listings";

std::string ItemText(ISolvanItem* item, const char* name, const char* fallback = "") {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(fallback), &value));
  return solvan::oleauto::VariantToString(value);
}

}  // namespace

bool TTVLineups::PrepareWebListingsStep(ISolvanWizardStep* step, const std::string& name) {
  const bool canada = Country == kCanada;
  if (name == "start-solvan-lineup") {
    SetPage(step, kSingleChoice, 0, kServiceTitle,
            std::string("To create a lineup using Orvel! Hearth for TV listings you must have an internet "
                        "connection. You will be able to enter your zip or postal code and choose from a list of "
                        "available TV providers. This type of lineup includes complete program guide information "
                        "for 14 days.") +
                kParagraphBreak + "Choose your country to get started.");
    // Canada stays one choice away: its rules are kept below.
    OleCheck(AddChoice(step, "USA", "solvan-lineup-zip")->put_Values(Variant("id"), Variant("usa")));
  } else if (name == "solvan-lineup-zip") {
    SetPage(step, kFreeText, 0, canada ? std::string(kServiceTitle) + " for Canada" : kServiceTitle,
            canada ? "Please enter your postal code below and click \"Next\" to see a list of available TV providers "
                     "in your area."
                   : "Please enter your 5 digit zip code below and click \"Next\" to see a list of available TV "
                     "providers in your area.",
            "solvan-lineup-get-providers");
    ComPtr<ISolvanWizardStepProperty> property;
    OleCheck(step->AddProperty("zip-code", property.put()));
    OleCheck(property->SetCaption(canada ? "Postal code" : "Zip code"));
    OleCheck(property->SetValue(Variant("")));
  } else if (name == "solvan-lineup-get-providers") {
    SetPage(step, kProgress, 0, "Downloading TV providers",
            "The wizard is downloading a list of available TV providers in your area. This could take a few "
            "seconds, please wait.",
            "solvan-lineup-choose-providers");
  } else if (name == "solvan-lineup-no-providers") {
    SetPage(step, kPlainText, kBack, "No TV providers found",
            "No TV providers were found for \"" + PostalCode + "\". Click \"Back\" to try again with a different " +
                (canada ? "postal code." : "zip code."));
  } else if (name == "solvan-lineup-choose-providers") {
    SetPage(step, kSingleChoice, 0, "Choose a TV provider",
            "Here is a list of all the providers we found available in your area. Please choose one of them to "
            "continue.");
    for (int32_t i = 0, n = CountOf(Providers.get()); i < n; ++i) {
      ComPtr<ISolvanItem> provider;
      OleCheck(Providers->get_Items(i, provider.put()));
      OleCheck(AddChoice(step, "", "solvan-lineup-provider-chosen")->CopyFrom(provider.get()));
    }
    Providers = nullptr;
  } else if (name == "solvan-lineup-provider-chosen") {
    SetPage(step, kProgress, 0, "Downloading channels",
            "The wizard is now downloading a list of available channels for the provider \"" +
                ItemText(Provider.get(), "caption") + "\". This could take a few seconds, please wait.",
            "solvan-lineup-choose-channels");
  } else if (name == "solvan-lineup-choose-channels") {
    SetPage(step, kCheckList, 0, "Select channels you receive",
            "Listed below are the channels we have found for the selected provider. If there are any channels you "
            "do not receive or wish to exclude from your program guide, uncheck them. It is OK to leave all of "
            "them checked.",
            "solvan-lineup-save");
    for (int32_t i = 0, n = CountOf(Channels.get()); i < n; ++i) {
      ComPtr<ISolvanItem> channel, choice;
      OleCheck(Channels->get_Items(i, channel.put()));
      OleCheck(step->AddChoiceEx(ItemText(channel.get(), "caption"), Variant(ItemText(channel.get(), "channel-id")),
                                 VARIANT_TRUE, choice.put()));
    }
    Channels = nullptr;
  } else {
    return false;
  }
  return true;
}

bool TTVLineups::WebListingsNext(ISolvanWizardStep* step, const std::string& name) {
  if (name != "solvan-lineup-zip") return true;
  int32_t count = 0;
  OleCheck(step->GetPropertyCount(&count));
  if (count != 1) return false;
  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->GetProperty(0, property.put()));
  Variant value;
  OleCheck(property->GetValue(&value));
  PostalCode.clear();
  if (!value.IsEmpty() && !value.IsNull())
    for (char c : solvan::oleauto::VariantToString(value))
      if (static_cast<unsigned char>(c) > 32) PostalCode.push_back(c);
  return Country == kCanada ? !PostalCode.empty() : PostalCode.size() == 5;
}

void TTVLineups::WebListingsNextName(ISolvanWizardStep* step, std::string& name) {
  if (name == "solvan-lineup-zip") {
    ComPtr<ISolvanItemList> selected = SelectedChoices(step);
    if (CountOf(selected.get()) != 1) return;
    ComPtr<ISolvanItem> choice;
    OleCheck(selected->get_Items(0, choice.put()));
    const std::string id = ItemText(choice.get(), "id");
    if (id == "usa") Country = kUsa;
    if (id == "canada") Country = kCanada;
  } else if (name == "solvan-lineup-provider-chosen") {
    ComPtr<ISolvanItemList> selected = SelectedChoices(step);
    if (CountOf(selected.get()) < 1) return;
    ComPtr<ISolvanItem> choice;
    OleCheck(selected->get_Items(0, choice.put()));
    Provider = TDictionary::CreateCounted();
    for (const char* value : {"caption", "headend-id", "device-id", "country"})
      OleCheck(Provider->put_Values(Variant(value), Variant(ItemText(choice.get(), value))));
  } else if (name == "solvan-lineup-save") {
    SaveNewLineup(name, ItemText(Provider.get(), "caption"), kWebListingsLineup, "Problem saving lineup",
                  [&](ISolvanItem* properties) {
                    for (const char* value : {"headend-id", "device-id", "country"})
                      OleCheck(properties->put_Values(Variant(value), Variant(ItemText(Provider.get(), value))));
                    ComPtr<ISolvanItemList> choices;
                    OleCheck(step->GetChoices(choices.put()));
                    std::vector<std::string> ignored;
                    for (int32_t i = 0, n = CountOf(choices.get()); i < n; ++i) {
                      ComPtr<ISolvanItem> choice;
                      OleCheck(choices->get_Items(i, choice.put()));
                      Variant selected;
                      OleCheck(choice->GetValueDef("selected", Variant(true), &selected));
                      if (!solvan::oleauto::VariantToBool(selected)) ignored.push_back(ItemText(choice.get(), "id"));
                    }
                    OleCheck(properties->put_Values(Variant("ignored-channels"),
                                                    Variant(solvan::text::JoinCommaText(ignored))));
                  });
  }
}

void TTVLineups::ExecuteWebListingsStep(ISolvanWizardStep* step, const std::string& name) {
  const bool providers = name == "solvan-lineup-get-providers";
  if (!providers && name != "solvan-lineup-provider-chosen") return;
  try {
    if (providers) {
      Providers = nullptr;
      Providers = solvan::com::MakeCom<TProviderList>(Country, PostalCode, step);
      if (CountOf(Providers.get()) == 0) OleCheck(step->SetNextStep("solvan-lineup-no-providers"));
    } else {
      Channels = nullptr;
      Channels = solvan::com::MakeCom<TChannelList>(Provider.get(), step);
      if (CountOf(Channels.get()) == 0) throw std::runtime_error("No channels were found for this provider");
    }
  } catch (const std::exception& e) {
    (providers ? Providers : Channels) = TSolvanItemList::Create();
    ErrorTitle = providers ? "Problem downloading TV providers" : "Problem downloading TV channels";
    ErrorText = providers ? "There was a problem downloading the list of available TV providers in your area. If "
                            "the problem persists, please contact technical support."
                          : "There was a problem downloading the list of available TV channels for the selected "
                            "provider. If the problem persists, please contact technical support.";
    ErrorMessage = e.what();
    OleCheck(step->SetNextStep("error"));
  }
}

}  // namespace solvan::wizards
