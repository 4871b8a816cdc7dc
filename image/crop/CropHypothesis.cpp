/*
 * Keeps one crop answer in plain fields and moves it to and from an archive. The image-edge flags
 * share one 32-bit word, a bit for each side, so the single-side accessors shift and mask while
 * the archive takes the word whole.
 */
#include "image/crop/CropHypothesis.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CCropHypothesis, u"Image.CropHypothesis" );

namespace {

constexpr int CropHypothesisVersion = 1;

} // namespace

Twk::CPoint CCropHypothesis::GetCorner( int index ) const
{
	TWK_ASSERT( index >= 0 && index < CornerCount );
	return corners[index];
}

void CCropHypothesis::SetCorner( int index, const Twk::CPoint& corner )
{
	TWK_ASSERT( index >= 0 && index < CornerCount );
	corners[index] = corner;
}

bool CCropHypothesis::IsImageEdgeSide( int side ) const
{
	TWK_ASSERT( side >= 0 && side < MaxSideCount );
	return ( imageEdgeSides >> side & 1 ) != 0;
}

void CCropHypothesis::SetImageEdgeSide( int side, bool isImageEdge )
{
	TWK_ASSERT( side >= 0 && side < MaxSideCount );
	// Unsigned, so that side 31 reaches the top bit without signed overflow. Side 2 gives 4, and
	// clearing it leaves the other sides' bits alone.
	const uint32_t bit = uint32_t{ 1 } << side;
	imageEdgeSides = isImageEdge ? ( imageEdgeSides | bit ) : ( imageEdgeSides & ~bit );
}

void CCropHypothesis::Serialize( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CropHypothesisVersion );
	if( archive.IsStoring() ) {
		for( const Twk::CPoint& corner : corners ) {
			archive << static_cast<int32_t>( corner.x ) << static_cast<int32_t>( corner.y );
		}
		// The confidence comes before the flag word.
		archive << confidence << imageEdgeSides << aspectRatio << flag;
		return;
	}
	// Read whole into a copy, then taken: a failed load leaves this as it was.
	CCropHypothesis loaded;
	for( Twk::CPoint& corner : loaded.corners ) {
		int32_t x = 0;
		int32_t y = 0;
		archive >> x >> y;
		corner = Twk::CPoint( x, y );
	}
	archive >> loaded.confidence >> loaded.imageEdgeSides >> loaded.aspectRatio;
	// A version 0 record ends at the aspect ratio: reading on would take bytes that belong to
	// whatever follows, so the flag keeps its default.
	if( version >= 1 ) {
		archive >> loaded.flag;
	}
	*this = loaded;
}

} // namespace Image
