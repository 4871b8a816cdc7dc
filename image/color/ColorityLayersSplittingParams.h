// The parameters of the colority layers split ("Image.ColorityLayersSplittingParams"):
// which colours go to the colour layer (colority codes and hue ranges; with
// neither, every colour object), the classifier that may veto doubtful colour
// areas, the background colour painted over removed objects, and whether the
// cleaned source is wanted. The host fills it and hands it to the split.
#pragma once

#include "image/models/BinaryClassifier.h"
#include "image/module/RleStroke.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

// A hue window on the hue scale (0 red, 255 one full turn); InnerTolerance
// never exceeds OuterTolerance.
struct CHueRange {
	uint8_t Hue = 0;
	uint8_t InnerTolerance = 5;
	uint8_t OuterTolerance = 25;

	friend bool operator==( const CHueRange&, const CHueRange& ) = default;
};
static_assert( sizeof( CHueRange ) == 3 );

class IColorityLayersSplittingParams : public virtual Twk::IObject {
public:
	virtual const Twk::CArray<int32_t>& GetColorities() const = 0;
	virtual void SetColorities( const Twk::CArray<int32_t>& colorities ) = 0;
	virtual const Twk::CArray<CHueRange>& GetHueRanges() const = 0;
	// A range whose inner tolerance exceeds its outer one is the internal
	// error, and nothing changes.
	virtual void SetHueRanges( const Twk::CArray<CHueRange>& ranges ) = 0;
	virtual Twk::CPtr<IBinaryClassifier> GetColorAreaClassifier() const = 0;
	virtual void SetColorAreaClassifier( IBinaryClassifier* classifier ) = 0;
	virtual bool HasBackgroundColor() const = 0;
	// Meaningful only while HasBackgroundColor.
	virtual CRGBColor GetBackgroundColor() const = 0;
	// Stores the colour and sets HasBackgroundColor.
	virtual void SetBackgroundColor( const CRGBColor& color ) = 0;
	// Clears HasBackgroundColor; the colour stays stored.
	virtual void ResetBackgroundColor() = 0;
	virtual bool IsCleanedImageNeeded() const = 0;
	virtual void SetCleanedImageNeeded( bool needed ) = 0;
};

// The hue centres of a colority code: 0 gives 0 and 255, 1 to 6 give 29, 40,
// 120, 132, 160 and 180, other codes none.
Twk::CArray<int> GetColorityCodeHues( int32_t code );

// Record, version 0: the colority codes (int32 count, int32 each), the hue
// ranges (int32 count, then Hue, OuterTolerance, InnerTolerance bytes), the
// classifier's object record, the background colour (blue, green, red), then
// HasBackgroundColor and CleanedImageNeeded as bytes 0 or 1. A damaged record
// (negative or oversized counts, a flag above 1, an inner tolerance above the
// outer, an object that is not a binary classifier) is ERR_BAD_ARCHIVE and a
// failed load changes nothing.
class CColorityLayersSplittingParams : public IColorityLayersSplittingParams {
public:
	const Twk::CArray<int32_t>& GetColorities() const override { return colorities; }
	void SetColorities( const Twk::CArray<int32_t>& colorities ) override;
	const Twk::CArray<CHueRange>& GetHueRanges() const override { return hueRanges; }
	void SetHueRanges( const Twk::CArray<CHueRange>& ranges ) override;
	Twk::CPtr<IBinaryClassifier> GetColorAreaClassifier() const override { return colorAreaClassifier; }
	void SetColorAreaClassifier( IBinaryClassifier* classifier ) override { colorAreaClassifier = classifier; }
	bool HasBackgroundColor() const override { return hasBackgroundColor; }
	CRGBColor GetBackgroundColor() const override { return backgroundColor; }
	void SetBackgroundColor( const CRGBColor& color ) override;
	void ResetBackgroundColor() override { hasBackgroundColor = false; }
	bool IsCleanedImageNeeded() const override { return cleanedImageNeeded; }
	void SetCleanedImageNeeded( bool needed ) override { cleanedImageNeeded = needed; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CArray<int32_t> colorities;
	Twk::CArray<CHueRange> hueRanges;
	Twk::CPtr<IBinaryClassifier> colorAreaClassifier;
	CRGBColor backgroundColor{ 0, 0, 0 };
	bool hasBackgroundColor = false;
	bool cleanedImageNeeded = false;
};

} // namespace Image
