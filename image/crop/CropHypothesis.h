// One answer of a crop, "Image.CropHypothesis": the document's quadrangle,
// which of its sides are image edges rather than found document edges, its
// confidence, the document's aspect ratio and a mark of the fast crop. The
// crop engine, the fast crop, the CNN crops and the sheet finders make them.
// Sides are 0 left, 1 top, 2 right, 3 bottom; corner k lies between side k
// and side k + 1 mod 4: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image {

class ICropHypothesis : public virtual Twk::IObject {
public:
	static constexpr int CornerCount = 4;
	// Sides of the image-edge flag word.
	static constexpr int MaxSideCount = 32;

	// Index 0 to 3 (internal error otherwise).
	virtual Twk::CPoint GetCorner( int index ) const = 0;
	virtual void SetCorner( int index, const Twk::CPoint& corner ) = 0;
	// The four corners in corner order.
	virtual void SetCorners( const std::array<Twk::CPoint, CornerCount>& corners ) = 0;
	// From 0 to 1; 0.0 for the cannot-crop hypothesis.
	virtual double GetConfidence() const = 0;
	virtual void SetConfidence( double confidence ) = 0;
	// Bit side of the flag word; side 0 to 31 (internal error otherwise).
	virtual bool IsImageEdgeSide( int side ) const = 0;
	virtual void SetImageEdgeSide( int side, bool isImageEdge ) = 0;
	// Replaces the whole flag word.
	virtual void SetImageEdgeSides( uint32_t sides ) = 0;
	// Whether any bit of the flag word is set.
	virtual bool HasImageEdgeSide() const = 0;
	// 0.0: none.
	virtual double GetAspectRatio() const = 0;
	virtual void SetAspectRatio( double ratio ) = 0;
	virtual bool GetFlag() const = 0;
	virtual void SetFlag( bool flag ) = 0;
};

// Record, version 1 (version 0 is read): version; each corner's x then y
// (int32); confidence (double); the flag word (32 bits); aspect ratio
// (double); the flag (a byte, from version 1, older ones false). A damaged
// record is ERR_BAD_ARCHIVE and a failed load changes nothing.
class CCropHypothesis : public ICropHypothesis {
public:
	Twk::CPoint GetCorner( int index ) const override;
	void SetCorner( int index, const Twk::CPoint& corner ) override;
	void SetCorners( const std::array<Twk::CPoint, CornerCount>& newCorners ) override { corners = newCorners; }
	double GetConfidence() const override { return confidence; }
	void SetConfidence( double newConfidence ) override { confidence = newConfidence; }
	bool IsImageEdgeSide( int side ) const override;
	void SetImageEdgeSide( int side, bool isImageEdge ) override;
	void SetImageEdgeSides( uint32_t sides ) override { imageEdgeSides = sides; }
	bool HasImageEdgeSide() const override { return imageEdgeSides != 0; }
	double GetAspectRatio() const override { return aspectRatio; }
	void SetAspectRatio( double ratio ) override { aspectRatio = ratio; }
	bool GetFlag() const override { return flag; }
	void SetFlag( bool newFlag ) override { flag = newFlag; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	std::array<Twk::CPoint, CornerCount> corners{};
	uint32_t imageEdgeSides = 0;
	double confidence = 0.0;
	double aspectRatio = 0.0;
	bool flag = false;
};

} // namespace Image
