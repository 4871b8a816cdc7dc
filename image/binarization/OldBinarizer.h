// "Image.OldBinarizer": gray and RGB pages to black-white, black where the
// gray value reaches the pixel's own threshold from the gray-level threshold
// analysis. Applying it analyses the whole page; the black-white rows are
// made lazily by CBinarizationImpl. Its parameters, "Image.OldBinarizationParams",
// hold whether strips of at most one cluster are searched again.
#pragma once

#include "image/module/Image.h"
#include "image/transform/ImageTransformer.h"

#include <memory>

namespace Image {

class CGreyAnal;
class IImageInfo;

class IOldBinarizationParams : public virtual Twk::IObject {
public:
	virtual bool GetSearchSingleClusterStrips() const = 0;
	virtual void SetSearchSingleClusterStrips( bool value ) = 0;
};

class COldBinarizer : public CSizeKeepingImageTransformer {
public:
	// A black-white source comes back itself; gray and RGB sources give a
	// cached black-white image over CBinarizationImpl.
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;
};

// The row fetcher of the old binarizer's result; its constructor runs the
// analysis of the whole gray image.
class CBinarizationImpl : public IRLEImageFetcher {
public:
	// Internal error for a null image or one that is not gray. Strips follow
	// the horizontal resolution, bands the vertical one.
	CBinarizationImpl( IImage* gray, bool searchSingleClusterStrips );
	~CBinarizationImpl() override;

	// Exactly row y.
	void Fetch( int y, IRLEImageWriter* writer ) override;

	IImageInfo* GetImageInfo() const { return info.Ptr(); }
	const CGreyAnal& Analysis() const { return *analysis; }

private:
	const Twk::CPtr<IImage> gray;
	int width = 0;
	int height = 0;
	Twk::CPtr<IImageInfo> info;
	const bool searchSingleClusterStrips;
	std::unique_ptr<CGreyAnal> analysis;
};

} // namespace Image
