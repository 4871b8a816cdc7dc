// "Image.ImageModification": the stored edit of a page image that the image
// services apply (ApplyImageModification) and the undoable document keeps:
// a cut region with the fill colour outside it, an inversion region, paint
// regions, two lists repainted against a black-white image of the page,
// regions cleared of specks, and a scale with its stretch method. All
// regions are in the coordinates of the image the edit is applied to.
#pragma once

#include "image/module/BlankImageColor.h"

#include "framework/Object.h"
#include "framework/Rational.h"

#include <cstdint>

namespace Image {

class IRegion;
class IPaintRegions;
class IReplacePaintRegions;
class IRegionsWithGarbage;
class CRegionImpl;
class CPaintRegions;
class CReplacePaintRegions;
class CRegionsWithGarbage;

class IImageModification : public virtual Twk::IObject {
public:
	// The modification's own objects, without a new reference; callers edit
	// them in place. An empty cut region keeps the whole image.
	virtual IRegion* GetCutRegion() const = 0;
	virtual CBlankImageColor GetFillColor() const = 0;
	virtual void SetFillColor( const CBlankImageColor& color ) = 0;
	virtual IRegion* GetInversionRegion() const = 0;
	virtual IPaintRegions* GetPaintRegions() const = 0;
	// Repainted where the black-white image is black (the first list) or white (the second).
	virtual IReplacePaintRegions* GetReplacePaintRegions() const = 0;
	virtual IReplacePaintRegions* GetSecondReplacePaintRegions() const = 0;
	virtual IRegionsWithGarbage* GetRegionsWithGarbage() const = 0;
	virtual Twk::rational GetScale() const = 0;
	// A numerator below 1 is an internal error.
	virtual void SetScale( const Twk::rational& scale ) = 0;
	// The method of the stretch by the scale, as the stretch parameters take it.
	virtual int32_t GetStretchMethod() const = 0;
	virtual void SetStretchMethod( int32_t method ) = 0;
};

class CImageModification : public IImageModification {
public:
	static constexpr int CurrentVersion = 2;

	// Empty regions and lists, white fill, scale 1, stretch method 0.
	CImageModification();
	// A deep copy; the source must be a CImageModification (internal error).
	explicit CImageModification( const IImageModification* source );
	~CImageModification() override;
	CImageModification( const CImageModification& ) = delete;
	CImageModification& operator=( const CImageModification& ) = delete;

	IRegion* GetCutRegion() const override;
	CBlankImageColor GetFillColor() const override { return fillColor; }
	void SetFillColor( const CBlankImageColor& color ) override { fillColor = color; }
	IRegion* GetInversionRegion() const override;
	IPaintRegions* GetPaintRegions() const override;
	IReplacePaintRegions* GetReplacePaintRegions() const override;
	IReplacePaintRegions* GetSecondReplacePaintRegions() const override;
	IRegionsWithGarbage* GetRegionsWithGarbage() const override;
	Twk::rational GetScale() const override { return scale; }
	void SetScale( const Twk::rational& value ) override;
	int32_t GetStretchMethod() const override { return stretchMethod; }
	void SetStretchMethod( int32_t method ) override { stretchMethod = method; }

	// Record of version 2; versions 0 and 1 (no stretch method, which then
	// stays) load too. A record that does not load, or whose scale is not
	// positive, is a bad archive and leaves the object as it was; a loaded
	// record is assigned into the objects already handed out.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CPtr<CRegionImpl> cutRegion;
	CBlankImageColor fillColor = WhiteBlankImageColor;
	Twk::CPtr<CRegionImpl> inversionRegion;
	Twk::CPtr<CPaintRegions> paintRegions;
	Twk::CPtr<CReplacePaintRegions> replacePaintRegions;
	Twk::CPtr<CReplacePaintRegions> secondReplacePaintRegions;
	Twk::CPtr<CRegionsWithGarbage> regionsWithGarbage;
	Twk::rational scale = 1;
	int32_t stretchMethod = 0;

	// The deep copy; the int only tells it from the public form.
	CImageModification( const CImageModification& other, int );
	void Store( Twk::CArchive& archive );
	void Load( Twk::CArchive& archive );
};

} // namespace Image
