// The parameters of the main and the recognition-line binarizers,
// "Image.BinarizationParams". The main binarizer reads texture filtering,
// brightness adjustment and the elongated-edges flag; the recognition-line
// binarizer reads them all.
#pragma once

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

namespace Image {

class IBinarizationParams : public virtual Twk::IObject {
public:
	// Dots per inch at which the caller processes the image; -1 when not given.
	virtual int GetResolution() const = 0;
	virtual void SetResolution( int resolution ) = 0;
	// Smooth the work image with the texture smoothing filter first.
	virtual bool GetTextureFiltering() const = 0;
	virtual void SetTextureFiltering( bool value ) = 0;
	// Adjust the brightness instead of smoothing; also changes the gradient
	// threshold, the extraction and the classification of edge objects.
	virtual bool GetBrightnessAdjustment() const = 0;
	virtual void SetBrightnessAdjustment( bool value ) = 0;
	// Every edge object at least 5 times as long as wide counts as a line.
	virtual bool GetElongatedEdgesAsLines() const = 0;
	virtual void SetElongatedEdgesAsLines( bool value ) = 0;
	// The text line's rectangle; all zero for none.
	virtual const Twk::CRect& GetRectangle() const = 0;
	virtual void SetRectangle( const Twk::CRect& rect ) = 0;
	// The second set of percentiles of the recognition-line binarizer.
	virtual bool GetFourthFlag() const = 0;
	virtual void SetFourthFlag( bool value ) = 0;
	// The second pass over the recognition-line variants.
	virtual bool GetFifthFlag() const = 0;
	virtual void SetFifthFlag( bool value ) = 0;
	// Rectangles painted white before the recognition-line edge analysis:
	// the caller's array becomes a copy of the stored one, and back.
	virtual void GetRectangles( Twk::CArray<Twk::CRect>& rects ) const = 0;
	virtual void SetRectangles( const Twk::CArray<Twk::CRect>& rects ) = 0;
};

} // namespace Image
