/*
 * Turns a black-and-white image into two lists of letters, one from the image and one from its
 * inverse. The connected areas are found first, with their runs logged as records; each area then
 * becomes a letter, and the records are dealt out to the letters by number. The builder sets its
 * own node pool as the thread's allocator when it is made, so it has to exist before the areas are
 * built from it.
 */
#include "image/text/LetterAreas.h"

#include "image/transform/TransformerHelpers.h"

#include <algorithm>

namespace Image {

using TextSizeFinder::CLetterConnectedArea;

Twk::CArray<CLetterArea> BuildLetterAreas( IImage* image )
{
	const int height = BlackWhiteImageSize( image ).cy;
	CConnectedAreasRoot root;
	Twk::CArray<CConnectedAreaRun> records;
	FillConnectedAreasTreeOf<CLetterConnectedArea>( image, root, &records );

	Twk::CArray<CLetterArea> letters;
	for( CConnectedArea* area = root.GetFirstChild(); area != nullptr; area = area->GetNextSibling() ) {
		// The number is the letter's index in the list, and the callbacks below use it to find the
		// letter, so it must be set before the runs are dealt out.
		static_cast<CLetterConnectedArea*>( area )->Number = static_cast<int32_t>( letters.size() );
		CLetterArea& letter = letters.emplace_back( *area, area->PixelCount );
		// Its strokes and a terminator a row.
		letter.Runs.reserve( static_cast<size_t>( area->StrokeCount ) + static_cast<size_t>( area->Height() ) );
	}
	DistributeAreaRuns(
		records, height, letters.size(),
		[]( const CConnectedArea* area ) { return static_cast<const CLetterConnectedArea*>( area )->Number; },
		[&letters]( int32_t number, int, const CRleStroke& run ) { letters[static_cast<size_t>( number )].Runs.push_back( run ); },
		[&letters]( int32_t number ) { letters[static_cast<size_t>( number )].Runs.push_back( RleTerminator ); } );
	// Readers of the runs start at the letter's top and move down a row at each terminator, so a
	// missing one would shift the rows below it.
	for( const CLetterArea& letter : letters ) {
		const auto rows = std::count_if( letter.Runs.begin(), letter.Runs.end(), []( const CRleStroke& run ) { return IsTerminator( run ); } );
		if( rows != letter.Height() ) {
			TWK_INTERNAL_ERROR( "a letter whose stroke rows differ from its height" );
		}
	}
	return letters;
}

CLetterAreasBuilder::CLetterAreasBuilder( IImage* image ) :
	image( image ), nodeBlocks( sizeof( CLetterConnectedArea ), NodePageSize )
{
	SetThreadAreaNodeAllocator( &nodeBlocks );
}

CLetterAreasBuilder::~CLetterAreasBuilder()
{
	blackAreas.clear();
	whiteAreas.clear();
	// The pool is withdrawn only if it is still the current one; an allocator set since then
	// stays.
	if( GetThreadAreaNodeAllocator() == &nodeBlocks ) {
		SetThreadAreaNodeAllocator( nullptr );
	}
}

void CLetterAreasBuilder::Build()
{
	TWK_ASSERT( image != nullptr );
	Twk::CArray<CLetterArea> black = BuildLetterAreas( image.Ptr() );
	const Twk::CPtr<IImage> inverted = InvertImage( image.Ptr(), nullptr, nullptr );
	Twk::CArray<CLetterArea> white = BuildLetterAreas( inverted.Ptr() );
	// Both lists are complete before either member changes, so an exception during the work leaves
	// the old ones in place.
	blackAreas = std::move( black );
	whiteAreas = std::move( white );
}

const Drennix::Geometry::CFPolygon& CLetterArea::GetPolygon()
{
	if( !Polygon.has_value() ) {
		using Drennix::Geometry::CFPoint;
		// The corners are the outermost pixels: left 10 and right 20 span 10 to 19. The result is
		// kept, so later changes to the rectangle do not reach it.
		const CFPoint corners[] = { CFPoint( left, top ), CFPoint( right - 1, top ), CFPoint( right - 1, bottom - 1 ), CFPoint( left, bottom - 1 ) };
		Polygon = Drennix::Geometry::CFPolygon( corners, 4 );
	}
	return *Polygon;
}

} // namespace Image
