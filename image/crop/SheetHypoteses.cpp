/*
 * Holds sheet hypotheses and their collection in memory and moves them to and from an archive.
 * Loading reads into locals first and assigns the members last, so an error during reading leaves
 * the object with its former content. The collection loads its elements through
 * LoadSheetHypotesis, which also settles their type. The newer hypothesis shares the corner
 * storage but adds reference-held side curves.
 */
#include "image/crop/SheetHypoteses.h"

#include "image/lines/ImageCurve.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <utility>

namespace Image {

TWK_REGISTER_CLASS( CSheetHypotesis, u"Image.SheetHypotesisClass" );
TWK_REGISTER_CLASS( CSheetHypoteses, u"Image.SheetHypotesesClass" );
TWK_REGISTER_CLASS( CSheetHypotesisNew, u"Image.SheetHypothesisNewClass" );

namespace {

// The smallest object record: an empty class name.
constexpr size_t MinObjectRecordSize = 1;

void SerializePoint( Twk::CArchive& archive, Twk::CPoint& point )
{
	archive.Serialize( point.x );
	archive.Serialize( point.y );
}

} // namespace

void CSheetHypotesis::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		// This order is the record layout: the loading branch below reads four points, x before y,
		// and then the confidence. Change both together.
		archive << topLeft.x << topLeft.y << topRight.x << topRight.y << bottomLeft.x << bottomLeft.y << bottomRight.x << bottomRight.y
				<< confidence;
		return;
	}
	// Read whole before anything changes.
	Twk::CPoint corners[4];
	for( Twk::CPoint& corner : corners ) {
		SerializePoint( archive, corner );
	}
	double loadedConfidence = 0;
	archive >> loadedConfidence;
	topLeft = corners[0];
	topRight = corners[1];
	bottomLeft = corners[2];
	bottomRight = corners[3];
	confidence = loadedConfidence;
	// These two are not in the record; without the reset, an object loaded a second time would
	// keep the measures of its earlier quadrangle.
	borderSideCount = 0;
	geometryInfo = CSheetGeometryInfo();
}

ISheetHypotesis* CSheetHypoteses::Get( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetCount() );
	// The pointer is borrowed: it stays good only while something, such as this collection, still
	// holds the element.
	return hypotheses[static_cast<size_t>( index )].Ptr();
}

void CSheetHypoteses::Add( Twk::CPtr<ISheetHypotesis>& hypothesis )
{
	hypotheses.push_back( std::move( hypothesis ) );
	hypothesis.Release();
}

void CSheetHypoteses::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( hypotheses.size() );
		for( const Twk::CPtr<ISheetHypotesis>& hypothesis : hypotheses ) {
			archive.WriteObject( hypothesis.Ptr() );
		}
		return;
	}
	int32_t count = 0;
	archive >> count;
	// This must come before the casts to unsigned types, where -1 would turn into an enormous
	// count.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	archive.CheckCount( static_cast<uint64_t>( count ), MinObjectRecordSize );
	Twk::CArray<Twk::CPtr<ISheetHypotesis>> loaded( static_cast<size_t>( count ) );
	for( Twk::CPtr<ISheetHypotesis>& hypothesis : loaded ) {
		LoadSheetHypotesis( archive, hypothesis );
	}
	hypotheses = std::move( loaded );
}

void CSheetHypotesisNew::GetTopSide( Twk::CPtr<IImageCurve>& curve ) const
{
	curve = topSide;
}

void CSheetHypotesisNew::SetTopSide( IImageCurve* curve )
{
	topSide = curve;
}

void CSheetHypotesisNew::GetBottomSide( Twk::CPtr<IImageCurve>& curve ) const
{
	curve = bottomSide;
}

void CSheetHypotesisNew::SetBottomSide( IImageCurve* curve )
{
	bottomSide = curve;
}

void CSheetHypotesisNew::GetLeftSide( Twk::CPtr<IImageCurve>& curve ) const
{
	curve = leftSide;
}

void CSheetHypotesisNew::SetLeftSide( IImageCurve* curve )
{
	leftSide = curve;
}

void CSheetHypotesisNew::GetRightSide( Twk::CPtr<IImageCurve>& curve ) const
{
	curve = rightSide;
}

void CSheetHypotesisNew::SetRightSide( IImageCurve* curve )
{
	rightSide = curve;
}

void LoadSheetHypotesis( Twk::CArchive& archive, Twk::CPtr<ISheetHypotesis>& target )
{
	// Emptied first so that a failing read leaves null here and not the previous object.
	target.Release();
	target = archive.ReadObjectAs<ISheetHypotesis>();
}

} // namespace Image
