// The portal radio service's two reply forms as typed bindings: the media
// reply (a song) and the advertisement reply, one namespace each. Both bind
// documents whose namespaces were dropped first (LoadXMLWithoutNamespaces),
// so every name is plain.
//
// Getting a child element the document lacks gives it empty (it joins the
// document on its first write), so a missing text reads as empty text; an
// integer getter raises when its value is missing or not a number. Setters
// write in place, adding what is absent. Reference counting as
// foundation/xml/xml_binding.h: any node keeps its document alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/xml/xml_binding.h"
#include "interfaces/xml_bindings.h"

namespace solvan::radio::media {

// An "image" of "AlbumImageList": its text is the picture's address.
struct IXMLImageType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLImageType;
  virtual int32_t Get_ImageSize() = 0;
  virtual int32_t Get_DefaultImage() = 0;
  virtual void Set_ImageSize(int32_t value) = 0;
  virtual void Set_DefaultImage(int32_t value) = 0;
};

// "AlbumImageList": the "image" elements; Insert puts one before the index.
struct IXMLAlbumImageListType : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IXMLAlbumImageListType;
  virtual int32_t Get_Id() = 0;
  virtual solvan::com::ComPtr<IXMLImageType> Get_Image(int32_t index) = 0;
  virtual void Set_Id(int32_t value) = 0;
  virtual solvan::com::ComPtr<IXMLImageType> Add() = 0;
  virtual solvan::com::ComPtr<IXMLImageType> Insert(int32_t index) = 0;
};

struct IXMLTrackType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLTrackType;
  virtual std::string Get_Omp() = 0;
  virtual std::string Get_Annotation() = 0;
  virtual std::string Get_Title() = 0;
  virtual std::string Get_Creator() = 0;
  virtual std::string Get_Album() = 0;
  virtual int32_t Get_SongID() = 0;
  virtual int32_t Get_ArtistID() = 0;
  virtual int32_t Get_AlbumID() = 0;
  virtual int32_t Get_ReasonID() = 0;
  virtual int32_t Get_DmID() = 0;
  virtual std::string Get_MediaType() = 0;
  virtual int32_t Get_Duration() = 0;
  virtual std::string Get_Genre() = 0;
  virtual std::string Get_Location() = 0;
  virtual std::string Get_PlayGuid() = 0;
  virtual std::string Get_DataURL() = 0;
  virtual std::string Get_Image() = 0;
  virtual int32_t Get_CompID() = 0;
  virtual std::string Get_MnData() = 0;
  virtual std::string Get_ReasonText() = 0;
  virtual int32_t Get_SkinCode() = 0;
  virtual void Set_Omp(const std::string& value) = 0;
  virtual void Set_Annotation(const std::string& value) = 0;
  virtual void Set_Title(const std::string& value) = 0;
  virtual void Set_Creator(const std::string& value) = 0;
  virtual void Set_Album(const std::string& value) = 0;
  virtual void Set_SongID(int32_t value) = 0;
  virtual void Set_ArtistID(int32_t value) = 0;
  virtual void Set_AlbumID(int32_t value) = 0;
  virtual void Set_ReasonID(int32_t value) = 0;
  virtual void Set_DmID(int32_t value) = 0;
  virtual void Set_MediaType(const std::string& value) = 0;
  virtual void Set_Duration(int32_t value) = 0;
  virtual void Set_Genre(const std::string& value) = 0;
  virtual void Set_Location(const std::string& value) = 0;
  virtual void Set_PlayGuid(const std::string& value) = 0;
  virtual void Set_DataURL(const std::string& value) = 0;
  virtual void Set_Image(const std::string& value) = 0;
  virtual void Set_CompID(int32_t value) = 0;
  virtual void Set_MnData(const std::string& value) = 0;
  virtual void Set_ReasonText(const std::string& value) = 0;
  virtual void Set_SkinCode(int32_t value) = 0;
};

// The root "MediaInfo".
struct IXMLMediaInfoType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLMediaInfoType;
  virtual solvan::com::ComPtr<IXMLTrackType> Get_Track() = 0;
  virtual int32_t Get_UserPlayCount() = 0;
  virtual std::string Get_MediaLogURL() = 0;
  virtual solvan::com::ComPtr<IXMLAlbumImageListType> Get_AlbumImageList() = 0;
  virtual void Set_UserPlayCount(int32_t value) = 0;
  virtual void Set_MediaLogURL(const std::string& value) = 0;
};

// Binds the document element; raises when it is not "MediaInfo".
solvan::com::ComPtr<IXMLMediaInfoType> GetMediaInfo(IXMLDocument* document);

}  // namespace solvan::radio::media

namespace solvan::radio::commercial {

struct IXMLTrackType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLCommercialTrackType;
  virtual std::string Get_Omp() = 0;
  virtual std::string Get_Annotation() = 0;
  virtual std::string Get_Location() = 0;
  virtual std::string Get_AdLWLocation() = 0;
  virtual std::string Get_PlayGuid() = 0;
  virtual std::string Get_MediaType() = 0;
  virtual int32_t Get_SkinCode() = 0;
  virtual std::string Get_AdPingURL() = 0;
  virtual void Set_Omp(const std::string& value) = 0;
  virtual void Set_Annotation(const std::string& value) = 0;
  virtual void Set_Location(const std::string& value) = 0;
  virtual void Set_AdLWLocation(const std::string& value) = 0;
  virtual void Set_PlayGuid(const std::string& value) = 0;
  virtual void Set_MediaType(const std::string& value) = 0;
  virtual void Set_SkinCode(int32_t value) = 0;
  virtual void Set_AdPingURL(const std::string& value) = 0;
};

struct IXMLMediaInfoType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLCommercialMediaInfoType;
  virtual solvan::com::ComPtr<IXMLTrackType> Get_Track() = 0;
  virtual int32_t Get_UserPlayCount() = 0;
  virtual void Set_UserPlayCount(int32_t value) = 0;
};

solvan::com::ComPtr<IXMLMediaInfoType> GetMediaInfo(IXMLDocument* document);

}  // namespace solvan::radio::commercial

namespace solvan::radio {

// The reply's form: the lower-cased text of the root's first "track" child's
// first "annotation" child ("song", "ad", ...); none, with a trace line, when
// either is missing.
std::optional<std::string> ReplyForm(IXMLDocument* document);

}  // namespace solvan::radio
