// The radio service's reply bindings, in the order of the reply's schema.
#include "players/video/playlists/radio_replies.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using namespace xml_binding;

namespace {

// The text of a child element as an integer; a missing child reads as empty
// text, which is no number either.
int32_t ElementInt(NodeObject* parent, const std::string& name) {
  const std::string text = parent->Child(name)->Text();
  // Blanks around the number are accepted; the untrimmed text is kept for the error message.
  const std::string t = solvan::text::Trim(text);
  // strtoll sets errno when a number is out of range but never resets it, so an old ERANGE would
  // make a good number fail the test below.
  errno = 0;
  char* end = nullptr;
  const long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
  // The empty test must come first, because strtoll was not called then and end is still null.
  // "12a" stops at the "a" and is refused; "3000000000" fits a long long but not an int32_t and is
  // refused as well.
  if (t.empty() || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

// Never complains about content: a missing child comes back as an empty string, so callers cannot
// tell it from an empty element.
std::string ElementString(NodeObject* parent, const std::string& name) { return parent->Child(name)->Text(); }
// Writes plain decimal text, the form ElementInt reads back.
void SetElementInt(NodeObject* parent, const std::string& name, int32_t value) {
  parent->SetElementText(name, std::to_string(value));
}

}  // namespace

namespace solvan::radio::media {
namespace {

// Both numbers are attributes of the image element, so they go through AttrInt and SetAttrInt and
// not through the child-element helpers above.
class TXMLImageType : public NodeImpl<IXMLImageType> {
 public:
  using NodeImpl::NodeImpl;
  int32_t Get_ImageSize() override { return AttrInt("imageSize"); }
  int32_t Get_DefaultImage() override { return AttrInt("defaultImage"); }
  void Set_ImageSize(int32_t value) override { SetAttrInt("imageSize", value); }
  void Set_DefaultImage(int32_t value) override { SetAttrInt("defaultImage", value); }
};

// Behaves as a list of its "image" children, each wrapped as a TXMLImageType by the factory given
// to the constructor. The id belongs to the list element itself.
class TXMLAlbumImageListType : public CollectionImpl<IXMLAlbumImageListType> {
 public:
  TXMLAlbumImageListType(Document* d, void* n) : CollectionImpl(d, n, "image", &Make<TXMLImageType>) {}
  int32_t Get_Id() override { return AttrInt("id"); }
  ComPtr<IXMLImageType> Get_Image(int32_t index) override { return Item<IXMLImageType>(index); }
  void Set_Id(int32_t value) override { SetAttrInt("id", value); }
  // Add and Insert share NewItem; Add passes -1 where Insert passes a position.
  ComPtr<IXMLImageType> Add() override { return NewItem<IXMLImageType>(-1); }
  ComPtr<IXMLImageType> Insert(int32_t index) override { return NewItem<IXMLImageType>(index); }
};

// One song of a reply. Apart from "omp", which is an attribute, each value is the text of a child
// element, looked up again on every call and not cached here. Text getters give an empty string
// for a missing child, but integer getters throw, so code reading a number the service may leave
// out has to be ready for the exception.
class TXMLTrackType : public NodeImpl<IXMLTrackType> {
 public:
  using NodeImpl::NodeImpl;
  std::string Get_Omp() override { return Attr("omp"); }
  std::string Get_Annotation() override { return ElementString(this, "annotation"); }
  std::string Get_Title() override { return ElementString(this, "title"); }
  std::string Get_Creator() override { return ElementString(this, "creator"); }
  std::string Get_Album() override { return ElementString(this, "album"); }
  // Goes through ElementInt: " 42 " reads as 42, while a missing or empty songID throws. The other
  // integer getters of this class follow the same rule.
  int32_t Get_SongID() override { return ElementInt(this, "songID"); }
  int32_t Get_ArtistID() override { return ElementInt(this, "artistID"); }
  int32_t Get_AlbumID() override { return ElementInt(this, "albumID"); }
  int32_t Get_ReasonID() override { return ElementInt(this, "reasonID"); }
  int32_t Get_DmID() override { return ElementInt(this, "dmID"); }
  std::string Get_MediaType() override { return ElementString(this, "mediaType"); }
  int32_t Get_Duration() override { return ElementInt(this, "duration"); }
  std::string Get_Genre() override { return ElementString(this, "genre"); }
  std::string Get_Location() override { return ElementString(this, "location"); }
  std::string Get_PlayGuid() override { return ElementString(this, "playGuid"); }
  std::string Get_DataURL() override { return ElementString(this, "dataURL"); }
  // The text of the track's own "image" child, not one of the image elements under AlbumImageList.
  std::string Get_Image() override { return ElementString(this, "image"); }
  int32_t Get_CompID() override { return ElementInt(this, "compID"); }
  std::string Get_MnData() override { return ElementString(this, "mnData"); }
  std::string Get_ReasonText() override { return ElementString(this, "reasonText"); }
  int32_t Get_SkinCode() override { return ElementInt(this, "skinCode"); }
  void Set_Omp(const std::string& value) override { SetAttr("omp", value); }
  void Set_Annotation(const std::string& value) override { SetElementText("annotation", value); }
  void Set_Title(const std::string& value) override { SetElementText("title", value); }
  void Set_Creator(const std::string& value) override { SetElementText("creator", value); }
  void Set_Album(const std::string& value) override { SetElementText("album", value); }
  // Integer setters pass through SetElementInt so that they write the same element name their
  // getter reads; the two strings must be kept equal when either is changed.
  void Set_SongID(int32_t value) override { SetElementInt(this, "songID", value); }
  void Set_ArtistID(int32_t value) override { SetElementInt(this, "artistID", value); }
  void Set_AlbumID(int32_t value) override { SetElementInt(this, "albumID", value); }
  void Set_ReasonID(int32_t value) override { SetElementInt(this, "reasonID", value); }
  void Set_DmID(int32_t value) override { SetElementInt(this, "dmID", value); }
  void Set_MediaType(const std::string& value) override { SetElementText("mediaType", value); }
  void Set_Duration(int32_t value) override { SetElementInt(this, "duration", value); }
  void Set_Genre(const std::string& value) override { SetElementText("genre", value); }
  void Set_Location(const std::string& value) override { SetElementText("location", value); }
  void Set_PlayGuid(const std::string& value) override { SetElementText("playGuid", value); }
  void Set_DataURL(const std::string& value) override { SetElementText("dataURL", value); }
  void Set_Image(const std::string& value) override { SetElementText("image", value); }
  void Set_CompID(int32_t value) override { SetElementInt(this, "compID", value); }
  void Set_MnData(const std::string& value) override { SetElementText("mnData", value); }
  void Set_ReasonText(const std::string& value) override { SetElementText("reasonText", value); }
  void Set_SkinCode(int32_t value) override { SetElementInt(this, "skinCode", value); }
};

class TXMLMediaInfoType : public NodeImpl<IXMLMediaInfoType> {
 public:
  // The registrations tie a tag name to the class that wraps it. ChildAs below asks for the same
  // names, so the spelling, including the capitals in "AlbumImageList", must agree in both places.
  TXMLMediaInfoType(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("track", &Make<TXMLTrackType>);
    RegisterChildNode("AlbumImageList", &Make<TXMLAlbumImageListType>);
  }
  ComPtr<IXMLTrackType> Get_Track() override { return ChildAs<IXMLTrackType>("track"); }
  // Sits beside the track under the root, not inside it, and throws like the other integers when
  // the element is missing or is not a number.
  int32_t Get_UserPlayCount() override { return ElementInt(this, "UserPlayCount"); }
  std::string Get_MediaLogURL() override { return ElementString(this, "MediaLogURL"); }
  ComPtr<IXMLAlbumImageListType> Get_AlbumImageList() override {
    return ChildAs<IXMLAlbumImageListType>("AlbumImageList");
  }
  void Set_UserPlayCount(int32_t value) override { SetElementInt(this, "UserPlayCount", value); }
  void Set_MediaLogURL(const std::string& value) override { SetElementText("MediaLogURL", value); }
};

}  // namespace

// Binds the document's root as "MediaInfo" and answers it as this namespace's interface. The
// commercial form has a root of the same name, so the root alone does not tell the two apart; a
// caller can ask ReplyForm before choosing a binding.
ComPtr<IXMLMediaInfoType> GetMediaInfo(IXMLDocument* document) {
  return Cast<IXMLMediaInfoType>(BindRoot(document, "MediaInfo", &Make<TXMLMediaInfoType>));
}

}  // namespace solvan::radio::media

namespace solvan::radio::commercial {
namespace {

// The advertisement's track. It shares its class name with the song's track but lives in another
// namespace and implements that namespace's own interface, so the two never mix. Here too "omp" is
// an attribute and the rest are child elements.
class TXMLTrackType : public NodeImpl<IXMLTrackType> {
 public:
  using NodeImpl::NodeImpl;
  std::string Get_Omp() override { return Attr("omp"); }
  std::string Get_Annotation() override { return ElementString(this, "annotation"); }
  std::string Get_Location() override { return ElementString(this, "location"); }
  std::string Get_AdLWLocation() override { return ElementString(this, "adLWLocation"); }
  std::string Get_PlayGuid() override { return ElementString(this, "playGuid"); }
  std::string Get_MediaType() override { return ElementString(this, "mediaType"); }
  // The only integer of this track, and so the only getter here that goes through ElementInt and
  // throws when its element is missing.
  int32_t Get_SkinCode() override { return ElementInt(this, "skinCode"); }
  std::string Get_AdPingURL() override { return ElementString(this, "adPingURL"); }
  void Set_Omp(const std::string& value) override { SetAttr("omp", value); }
  void Set_Annotation(const std::string& value) override { SetElementText("annotation", value); }
  void Set_Location(const std::string& value) override { SetElementText("location", value); }
  void Set_AdLWLocation(const std::string& value) override { SetElementText("adLWLocation", value); }
  void Set_PlayGuid(const std::string& value) override { SetElementText("playGuid", value); }
  void Set_MediaType(const std::string& value) override { SetElementText("mediaType", value); }
  void Set_SkinCode(int32_t value) override { SetElementInt(this, "skinCode", value); }
  void Set_AdPingURL(const std::string& value) override { SetElementText("adPingURL", value); }
};

// The smaller counterpart of the song reply: it registers only "track" and offers neither a media
// log address nor an image list.
class TXMLMediaInfoType : public NodeImpl<IXMLMediaInfoType> {
 public:
  TXMLMediaInfoType(Document* d, void* n) : NodeImpl(d, n) { RegisterChildNode("track", &Make<TXMLTrackType>); }
  ComPtr<IXMLTrackType> Get_Track() override { return ChildAs<IXMLTrackType>("track"); }
  int32_t Get_UserPlayCount() override { return ElementInt(this, "UserPlayCount"); }
  void Set_UserPlayCount(int32_t value) override { SetElementInt(this, "UserPlayCount", value); }
};

}  // namespace

// Uses the factory of this namespace, so the same root element is wrapped with the advertisement's
// members.
ComPtr<IXMLMediaInfoType> GetMediaInfo(IXMLDocument* document) {
  return Cast<IXMLMediaInfoType>(BindRoot(document, "MediaInfo", &Make<TXMLMediaInfoType>));
}

}  // namespace solvan::radio::commercial

// Reads the reply through plain nodes, without either binding, so it can be called before the form
// is known. The answer is the text of the track's annotation. No value means that the root, the
// track or the annotation is missing; an annotation that is there but empty still counts as an
// answer.
std::optional<std::string> solvan::radio::ReplyForm(IXMLDocument* document) {
  ComPtr<IXMLNode> root = document->GetDocumentElement();
  // A document without a root takes the same way out as one without a track, so the trace line
  // stands for both.
  ComPtr<IXMLNode> track = root ? root->FindChildElement("track") : nullptr;
  if (!track) {
    DebugTrace("L: Can't find TRACK node");
    return std::nullopt;
  }
  ComPtr<IXMLNode> annotation = track->FindChildElement("annotation");
  if (!annotation) {
    DebugTrace("L: Can't find ANNOTATION node");
    return std::nullopt;
  }
  // Case is folded, so "Song" and "SONG" give the same answer; callers have to compare it with
  // text folded the same way.
  return solvan::text::FoldCase(annotation->GetText());
}
