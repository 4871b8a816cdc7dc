// Whether a page quadrangle fits the text found on the image,
// "Image.CropTextChecker": the text lines must run toward the quadrangle's
// vanishing points (or, failing that, along one dominant text direction),
// and the large groups of such text must lie inside the quadrangle. The crop
// engine's page-hypothesis classifier creates it by name.
#pragma once

#include "core/drennix/geometry/Line.h"
#include "core/drennix/geometry/Polygon.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>

namespace Image {

class IRegion;
class IDetectedObjectsCollection;
class IDetectedTextObject;

// Answers of a check.
enum TCropTextCode : int32_t {
	// At least half of the text runs toward the quadrangle's vanishing
	// points and the selected text lies inside (or there is no text).
	CTC_Fits = 0,
	// The directions are not explained even by the dominant one, or the
	// selected text sticks out of the quadrangle.
	CTC_Rejected = 1,
	// Only the dominant text direction explains the text, which lies inside.
	CTC_DominantDirection = 2
};

struct CCropTextCheckResult {
	// The union of the selected text; null when no region was built.
	Twk::CPtr<IRegion> TextRegion;
	int Code = CTC_Fits;
};

// The interface's name is spelled so.
class ICropTextChecher : public virtual Twk::IObject {
public:
	// The corners of the quadrangle in any order; objects not null, each a
	// text object.
	virtual int CheckCrop( const std::array<Twk::CPoint, 4>& corners, const IDetectedObjectsCollection* objects ) = 0;
	virtual CCropTextCheckResult CheckCropWithRegion( CCropTextCheckResult& result, const IDetectedObjectsCollection* objects,
		const std::array<Twk::CPoint, 4>& corners ) = 0;
};

// Kinds of a direction record.
enum TTextDirectionKind : int32_t {
	TDK_VanishingPoint = 0,
	TDK_Unknown = 1,
	TDK_NotSet = 2,
	TDK_Direction = 3
};

// What text must run toward: a vanishing point, or the direction of Line1.
struct CTextDirectionRecord {
	int32_t Kind = TDK_NotSet;
	Twk::CPoint Point;
	Drennix::Geometry::CFloatLine Line1;
	Drennix::Geometry::CFloatLine Line2;
};

class CCropTextChecker : public ICropTextChecher {
public:
	using CTextObjects = Twk::CArray<Twk::CPtr<IDetectedTextObject>>;
	using CGroups = Twk::CArray<Twk::CArray<int>>;

	int CheckCrop( const std::array<Twk::CPoint, 4>& corners, const IDetectedObjectsCollection* objects ) override;
	CCropTextCheckResult CheckCropWithRegion( CCropTextCheckResult& result, const IDetectedObjectsCollection* objects,
		const std::array<Twk::CPoint, 4>& corners ) override;

	// The steps of a check, public for tests.
	// A: the left and right sides of the sorted quadrangle, B: its top and
	// bottom; internal error unless the corners sort into a convex quadrangle.
	static void MakeSideRecords( const std::array<Twk::CPoint, 4>& corners, CTextDirectionRecord& a, CTextDirectionRecord& b );
	// The object's direction lies within 5 degrees of the record's line
	// toward its point, or of its direction. An object whose direction
	// segment, or whose line toward the point, has no length agrees with nothing.
	static bool AgreesWithRecord( const IDetectedTextObject& object, const CTextDirectionRecord& record );
	// Bit i: object i agrees with a or b; all clear when either is not set.
	static Twk::CDynamicBitSet GetAgreeingObjects( const CTextObjects& objects, const CTextDirectionRecord& a, const CTextDirectionRecord& b );
	// Both records of the dominant text direction of the objects inside the
	// region (null: all), or of all objects when fewer than 10 lie inside;
	// both of TDK_Unknown when fewer than 10 usable objects are left.
	static void GetDominantDirectionRecords( const CTextObjects& objects, const IRegion* region, CTextDirectionRecord& a, CTextDirectionRecord& b );
	// The rounded text height at index n / 2 of the sorted heights; internal
	// error for no objects.
	static int GetMedianTextHeight( const CTextObjects& objects );
	// The connected groups of the marked objects whose hulls lie closer
	// than twice the median text height (touching counts), each a list of
	// indexes in the order found.
	static CGroups GroupTextObjects( const CTextObjects& objects, const Twk::CDynamicBitSet& marked );
	// The members of the largest 7 groups that have at least 9 members.
	static Twk::CArray<int> SelectLargestGroups( const CGroups& groups );

	static constexpr double MaxAgreementDegrees = 5.0;
	static constexpr int HistogramBinCount = 20;
	static constexpr double HistogramBinDegrees = 9.0;
	static constexpr int MinDirectionObjects = 10;
	static constexpr int MaxSelectedGroups = 7;
	static constexpr size_t MinGroupSize = 9;
	static constexpr double MaxOutsideRatio = 0.001;

private:
	CCropTextCheckResult Check( const IDetectedObjectsCollection* objects, const std::array<Twk::CPoint, 4>& corners ) const;
};

} // namespace Image
