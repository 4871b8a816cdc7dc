#include "image/forms/BlackSquaresFinder.h"

#include "image/skew/BlackSquareSkewAngleFinder.h"

#include "framework/Factory.h"

#include <algorithm>

namespace Image {

void CBlackSquaresFinder::FindBlackSquares( IImage* image, Twk::CArray<Twk::CRect>& squares )
{
	squares.clear();
	// Each call its own search; the nodes of its areas come from the pool
	// shared by all searches of the process, which guards itself.
	CBlackSquareSkewAngleFinder finder( image, CBlackSquareSkewAngleFinder::HorizontalPairs );
	finder.FindSquares();
	for( const CConnectedArea* square = finder.GetSquares().GetFirstChild(); square != nullptr; square = square->GetNextSibling() ) {
		squares.push_back( *square );
	}
	// Equal centres keep the order of the search.
	std::stable_sort( squares.begin(), squares.end(),
		[]( const Twk::CRect& a, const Twk::CRect& b ) { return ( a.top + a.bottom ) / 2 < ( b.top + b.bottom ) / 2; } );
}

TWK_REGISTER_CLASS( CBlackSquaresFinder, u"Image.BlackSquaresFinder" );

} // namespace Image
