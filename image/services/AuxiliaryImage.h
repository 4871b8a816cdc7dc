// The auxiliary image "Image.AuxiliaryImage": an image layer that an image
// document carries beside its page, with the storage mode of its record and
// the colour of the pixels that a transformation uncovers. It never changes:
// every transformation returns a new auxiliary image with the same mode and
// fill. Made by the image-services facade's CreateAuxiliaryImage.
#pragma once

#include "image/model/AuxiliaryData.h"
#include "image/module/BlankImageColor.h"

#include <cstdint>

namespace Image {

class IImage;

class IAuxiliaryImage : public IAuxiliaryData {
public:
	virtual Twk::CPtr<IImage> GetImage() const = 0;
};

// Record, version 0: the mode (u32, 0 or 1), the fill's packed colour word
// (the whole fill is rebuilt from it on loading), then the image through the
// image serialization tools with the mode as their compression.
class CAuxiliaryImage : public IAuxiliaryImage {
public:
	// Made by name: no image until loaded, mode 0, the fill black.
	CAuxiliaryImage();
	// A null image is an internal error; the mode is checked only when stored.
	CAuxiliaryImage( IImage* image, uint32_t mode, const CBlankImageColor& fill );
	~CAuxiliaryImage() override;

	uint32_t GetMode() const { return mode; }
	const CBlankImageColor& GetFill() const { return fill; }

	// Always true: an auxiliary image is kept in the document's folder.
	bool QueryFlag() const override { return true; }
	bool HasSize( const Twk::CSize& size ) const override;
	Twk::CPtr<IAuxiliaryData> CreateStretched( const Twk::CSize& size, int resolution ) const override;
	// Rotated with the fill colour on uncovered and border pixels.
	Twk::CPtr<IAuxiliaryData> CreateRotated( const Twk::rational& angle ) const override;
	Twk::CPtr<IAuxiliaryData> CreateMirrored( int mirrorKind ) const override;
	Twk::CPtr<IAuxiliaryData> CreateInverted() const override;
	// The pixels outside the region take the fill colour.
	Twk::CPtr<IAuxiliaryData> CreateCut( IRegion* region ) const override;
	Twk::CPtr<IImage> GetImage() const override;

	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CPtr<IImage> image;
	uint32_t mode = 0;
	CBlankImageColor fill = BlackBlankImageColor;

	// The image; an object that has none is an internal error at the caller's line.
	IImage* RequiredImage( int line ) const;
	Twk::CPtr<IAuxiliaryData> WithImage( IImage* transformed ) const;
};

} // namespace Image
