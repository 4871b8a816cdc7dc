// Sheet hypotheses: candidate quadrangles of a document page with a
// confidence, as the sheet finders, the receipt and passport finders and the
// sheet-crop estimator exchange them. "Image.SheetHypotesisClass",
// "Image.SheetHypotesesClass" (their collection), "Image.SheetHypothesisNewClass"
// (with the four side curves). Corners go row by row: top-left, top-right,
// bottom-left, bottom-right.
#pragma once

#include "image/lines/ImageCurve.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <cstdint>

namespace Twk {
class CArchive;
}

namespace Image {

// Measures of a quadrangle, all 0 until the sheet-crop estimator fills them.
struct CSheetGeometryInfo {
	// Degrees at the top-left, top-right, bottom-left and bottom-right corner.
	double CornerAngles[4] = {};
	// Left and right side over the image height, top and bottom over its width.
	double SideRatios[4] = {};
	// Absolute area over the image area.
	double AreaRatio = 0;
	double Reserved = 0;
	friend bool operator==( const CSheetGeometryInfo&, const CSheetGeometryInfo& ) = default;
};

class ISheetHypotesis : public virtual Twk::IObject {
public:
	virtual void GetTopLeft( Twk::CPoint& point ) const = 0;
	virtual void GetTopRight( Twk::CPoint& point ) const = 0;
	virtual void GetBottomLeft( Twk::CPoint& point ) const = 0;
	virtual void GetBottomRight( Twk::CPoint& point ) const = 0;
	virtual void SetTopLeft( const Twk::CPoint& point ) = 0;
	virtual void SetTopRight( const Twk::CPoint& point ) = 0;
	virtual void SetBottomLeft( const Twk::CPoint& point ) = 0;
	virtual void SetBottomRight( const Twk::CPoint& point ) = 0;
	virtual double GetConfidence() const = 0;
	virtual void SetConfidence( double confidence ) = 0;
	// Sides of the quadrangle on the image border, 0 to 4.
	virtual int GetBorderSideCount() const = 0;
	virtual void SetBorderSideCount( int count ) = 0;
	virtual void GetGeometryInfo( CSheetGeometryInfo& info ) const = 0;
	virtual void SetGeometryInfo( const CSheetGeometryInfo& info ) = 0;
};

// The corners and the confidence of both kinds of hypothesis.
template<class TInterface>
class CSheetCorners : public TInterface {
public:
	void GetTopLeft( Twk::CPoint& point ) const override { point = topLeft; }
	void GetTopRight( Twk::CPoint& point ) const override { point = topRight; }
	void GetBottomLeft( Twk::CPoint& point ) const override { point = bottomLeft; }
	void GetBottomRight( Twk::CPoint& point ) const override { point = bottomRight; }
	void SetTopLeft( const Twk::CPoint& point ) override { topLeft = point; }
	void SetTopRight( const Twk::CPoint& point ) override { topRight = point; }
	void SetBottomLeft( const Twk::CPoint& point ) override { bottomLeft = point; }
	void SetBottomRight( const Twk::CPoint& point ) override { bottomRight = point; }
	double GetConfidence() const override { return confidence; }
	void SetConfidence( double value ) override { confidence = value; }

protected:
	Twk::CPoint topLeft;
	Twk::CPoint topRight;
	Twk::CPoint bottomLeft;
	Twk::CPoint bottomRight;
	double confidence = 0;
};

// Its record holds the corners and the confidence (40 bytes, no version); a
// loaded hypothesis has border count 0 and zero measures.
class CSheetHypotesis : public CSheetCorners<ISheetHypotesis> {
public:
	int GetBorderSideCount() const override { return borderSideCount; }
	void SetBorderSideCount( int count ) override { borderSideCount = count; }
	void GetGeometryInfo( CSheetGeometryInfo& info ) const override { info = geometryInfo; }
	void SetGeometryInfo( const CSheetGeometryInfo& info ) override { geometryInfo = info; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t borderSideCount = 0;
	CSheetGeometryInfo geometryInfo;
};

class ISheetHypoteses : public virtual Twk::IObject {
public:
	virtual int GetCount() const = 0;
	// The element without a new reference; index within the count.
	virtual ISheetHypotesis* Get( int index ) const = 0;
	// Appends the hypothesis (null too) and empties the caller's pointer.
	virtual void Add( Twk::CPtr<ISheetHypotesis>& hypothesis ) = 0;
	virtual void RemoveAll() = 0;
};

// Its record: a 32-bit count, then every element as an object record.
class CSheetHypoteses : public ISheetHypoteses {
public:
	int GetCount() const override { return static_cast<int>( hypotheses.size() ); }
	ISheetHypotesis* Get( int index ) const override;
	void Add( Twk::CPtr<ISheetHypotesis>& hypothesis ) override;
	void RemoveAll() override { hypotheses.clear(); }

	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CArray<Twk::CPtr<ISheetHypotesis>> hypotheses;
};

class ISheetHypothesisNew : public virtual Twk::IObject {
public:
	virtual void GetTopLeft( Twk::CPoint& point ) const = 0;
	virtual void GetTopRight( Twk::CPoint& point ) const = 0;
	virtual void GetBottomLeft( Twk::CPoint& point ) const = 0;
	virtual void GetBottomRight( Twk::CPoint& point ) const = 0;
	virtual void SetTopLeft( const Twk::CPoint& point ) = 0;
	virtual void SetTopRight( const Twk::CPoint& point ) = 0;
	virtual void SetBottomLeft( const Twk::CPoint& point ) = 0;
	virtual void SetBottomRight( const Twk::CPoint& point ) = 0;
	virtual double GetConfidence() const = 0;
	virtual void SetConfidence( double confidence ) = 0;
	// The side curves: a new reference, null when unset; the setters take a
	// reference (null allowed).
	virtual void GetTopSide( Twk::CPtr<IImageCurve>& curve ) const = 0;
	virtual void SetTopSide( IImageCurve* curve ) = 0;
	virtual void GetBottomSide( Twk::CPtr<IImageCurve>& curve ) const = 0;
	virtual void SetBottomSide( IImageCurve* curve ) = 0;
	virtual void GetLeftSide( Twk::CPtr<IImageCurve>& curve ) const = 0;
	virtual void SetLeftSide( IImageCurve* curve ) = 0;
	virtual void GetRightSide( Twk::CPtr<IImageCurve>& curve ) const = 0;
	virtual void SetRightSide( IImageCurve* curve ) = 0;
	virtual void GetGeometryInfo( CSheetGeometryInfo& info ) const = 0;
	virtual void SetGeometryInfo( const CSheetGeometryInfo& info ) = 0;
};

// No archive form.
class CSheetHypotesisNew : public CSheetCorners<ISheetHypothesisNew> {
public:
	void GetTopSide( Twk::CPtr<IImageCurve>& curve ) const override;
	void SetTopSide( IImageCurve* curve ) override;
	void GetBottomSide( Twk::CPtr<IImageCurve>& curve ) const override;
	void SetBottomSide( IImageCurve* curve ) override;
	void GetLeftSide( Twk::CPtr<IImageCurve>& curve ) const override;
	void SetLeftSide( IImageCurve* curve ) override;
	void GetRightSide( Twk::CPtr<IImageCurve>& curve ) const override;
	void SetRightSide( IImageCurve* curve ) override;
	void GetGeometryInfo( CSheetGeometryInfo& info ) const override { info = geometryInfo; }
	void SetGeometryInfo( const CSheetGeometryInfo& info ) override { geometryInfo = info; }

private:
	Twk::CPtr<IImageCurve> topSide;
	Twk::CPtr<IImageCurve> bottomSide;
	Twk::CPtr<IImageCurve> leftSide;
	Twk::CPtr<IImageCurve> rightSide;
	CSheetGeometryInfo geometryInfo;
};

// Reads one object record into target: null for an empty record; any object
// that is not a sheet hypothesis leaves target null and raises the
// bad-archive error.
void LoadSheetHypotesis( Twk::CArchive& archive, Twk::CPtr<ISheetHypotesis>& target );

} // namespace Image
