// Any bytes as a radio service reply: the namespace-free copy, the form test
// and every getter of both bindings. Errors are allowed; crashes and hangs not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "foundation/xml/xml_without_namespaces.h"
#include "players/video/playlists/radio_replies.h"

using solvan::com::ComPtr;

namespace {

// Each read on its own: one failing getter must not hide the others.
void Try(const std::function<void()>& read) {
  // Only std::exception is caught; anything else thrown still ends the run and shows up as a
  // finding.
  try {
    read();
  } catch (const std::exception&) {
  }
}

// The info, track and image list are fetched outside Try, because nothing below can be read
// without them. A failure there ends the whole song and is caught by the Try around ReadSong.
void ReadSong(IXMLDocument* doc) {
  namespace media = solvan::radio::media;
  ComPtr<media::IXMLMediaInfoType> info = media::GetMediaInfo(doc);
  ComPtr<media::IXMLTrackType> t = info->Get_Track();
  // Walks the getters as member pointers. A braced list needs one pointer type throughout, so
  // getters with another signature go in a list of their own.
  for (auto get : {&media::IXMLTrackType::Get_Omp, &media::IXMLTrackType::Get_Annotation,
                   &media::IXMLTrackType::Get_Title, &media::IXMLTrackType::Get_Creator,
                   &media::IXMLTrackType::Get_Album, &media::IXMLTrackType::Get_MediaType,
                   &media::IXMLTrackType::Get_Genre, &media::IXMLTrackType::Get_Location,
                   &media::IXMLTrackType::Get_PlayGuid, &media::IXMLTrackType::Get_DataURL,
                   &media::IXMLTrackType::Get_Image, &media::IXMLTrackType::Get_MnData,
                   &media::IXMLTrackType::Get_ReasonText})
    Try([&] { (t.get()->*get)(); });
  for (auto get : {&media::IXMLTrackType::Get_SongID, &media::IXMLTrackType::Get_ArtistID,
                   &media::IXMLTrackType::Get_AlbumID, &media::IXMLTrackType::Get_ReasonID,
                   &media::IXMLTrackType::Get_DmID, &media::IXMLTrackType::Get_Duration,
                   &media::IXMLTrackType::Get_CompID, &media::IXMLTrackType::Get_SkinCode})
    Try([&] { (t.get()->*get)(); });
  Try([&] { info->Get_UserPlayCount(); });
  Try([&] { info->Get_MediaLogURL(); });
  ComPtr<media::IXMLAlbumImageListType> images = info->Get_AlbumImageList();
  Try([&] { images->Get_Id(); });
  // An empty image list skips the loop. Fetching an image and reading its text are unguarded, so a
  // failure in either ends the remaining images.
  for (int32_t i = 0; i < images->GetCount(); ++i) {
    ComPtr<media::IXMLImageType> image = images->Get_Image(i);
    Try([&] { image->Get_ImageSize(); });
    Try([&] { image->Get_DefaultImage(); });
    image->GetText();
  }
}

// The same pattern as ReadSong for the advertisement binding: info and track must be there, and
// each getter may then fail by itself.
void ReadAdvertisement(IXMLDocument* doc) {
  namespace ad = solvan::radio::commercial;
  ComPtr<ad::IXMLMediaInfoType> info = ad::GetMediaInfo(doc);
  ComPtr<ad::IXMLTrackType> t = info->Get_Track();
  for (auto get : {&ad::IXMLTrackType::Get_Omp, &ad::IXMLTrackType::Get_Annotation, &ad::IXMLTrackType::Get_Location,
                   &ad::IXMLTrackType::Get_AdLWLocation, &ad::IXMLTrackType::Get_PlayGuid,
                   &ad::IXMLTrackType::Get_MediaType, &ad::IXMLTrackType::Get_AdPingURL})
    Try([&] { (t.get()->*get)(); });
  Try([&] { t->Get_SkinCode(); });
  Try([&] { info->Get_UserPlayCount(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    // Built with an explicit size, so zero bytes inside the input are kept and an empty input
    // gives an empty text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Not wrapped in Try: text that cannot be parsed throws here, and the outer catch ends the run
    // before either binding parses it again.
    solvan::radio::ReplyForm(LoadXMLWithoutNamespaces(text).get());
    // Each binding on a document of its own, as the loader binds them.
    Try([&] { ReadSong(LoadXMLWithoutNamespaces(text).get()); });
    // Runs whatever form the reply has and even if the song reading failed, so each binding also
    // meets replies meant for the other.
    Try([&] { ReadAdvertisement(LoadXMLWithoutNamespaces(text).get()); });
  } catch (const std::exception&) {
  }
  // Zero tells libFuzzer that the input was processed normally, also when an error was caught.
  return 0;
}
