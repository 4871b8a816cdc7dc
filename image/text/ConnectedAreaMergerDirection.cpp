// The merge direction of a seed letter: the ink of its nearest separate
// neighbours profiled along and across the dominant direction, and the
// merge-direction model's verdict on the two profiles.
#include "image/text/ConnectedAreaMerger.h"

#include "platform/ml/FloatVector.h"
#include "platform/ml/Model.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Image {

using Drennix::Geometry::CFloatLine;
using Drennix::Geometry::CFPoint;

namespace {

// Neighbours that feed the profiles, at most.
constexpr size_t ProfileLetters = 30;

// One profile: the positions of the window's extent along a line, each run
// counted at every position it covers, then the positions gathered into bins.
class CProfile {
public:
	CProfile( const CFloatLine& line, const Twk::CRect& window ) : line( line )
	{
		const CFPoint corners[] = { CFPoint( window.left, window.top ), CFPoint( window.right, window.top ), CFPoint( window.right, window.bottom ),
			CFPoint( window.left, window.bottom ) };
		low = high = line.GetProjection( corners[0] );
		for( const CFPoint& corner : corners ) {
			low = std::min( low, line.GetProjection( corner ) );
			high = std::max( high, line.GetProjection( corner ) );
		}
		steps = static_cast<int64_t>( std::ceil( high - low ) );
		changes.assign( static_cast<size_t>( steps ) + 2, 0 );
	}

	// The run from (start, y) to (end, y) covers the positions of its projection.
	void AddRun( int y, int start, int end )
	{
		const double q1 = line.GetProjection( CFPoint( start, y ) );
		const double q2 = line.GetProjection( CFPoint( end, y ) );
		changes[static_cast<size_t>( Position( std::min( q1, q2 ) ) )]++;
		changes[static_cast<size_t>( Position( std::max( q1, q2 ) ) ) + 1]--;
	}
	// Position k goes to bin min( 95, ( 96 k + positions / 2 ) / positions ).
	void FillBins( double* bins ) const
	{
		const int64_t positions = steps + 1;
		int64_t count = 0;
		for( int64_t k = 0; k <= steps; k++ ) {
			count += changes[static_cast<size_t>( k )];
			bins[std::min<int64_t>( DirectionProfileBins - 1, ( DirectionProfileBins * k + positions / 2 ) / positions )] += static_cast<double>( count );
		}
	}

private:
	CFloatLine line;
	double low = 0;
	double high = 0;
	int64_t steps = 0;
	// Runs starting at a position minus runs ending before it.
	Twk::CArray<int64_t> changes;

	int64_t Position( double q ) const { return std::clamp<int64_t>( static_cast<int64_t>( std::floor( q - low ) ), 0, steps ); }
};

// The main line moved through c, and the line through c across it.
CFloatLine Along( const CFloatLine& main, const CFPoint& c )
{
	return CFloatLine( main.A(), main.B(), -( main.A() * c.x + main.B() * c.y ) );
}

CFloatLine Across( const CFloatLine& main, const CFPoint& c )
{
	return CFloatLine::CreateByDirection( main.GetNormal(), c );
}

void NormalizeProfile( double* bins )
{
	double sum = 0;
	for( int i = 0; i < DirectionProfileBins; i++ ) {
		sum += bins[i];
	}
	if( sum > 0 ) {
		for( int i = 0; i < DirectionProfileBins; i++ ) {
			bins[i] /= sum;
		}
	}
}

} // namespace

std::optional<CDirectionFeatures> CConnectedAreaMerger::GetDirectionFeatures( int index, const CLetterLayer& layer ) const
{
	const CLetterArea& letter = *layer.Letters.at( static_cast<size_t>( index ) );
	const Twk::CPoint c = letter.Centre();
	const int side = std::max( letter.Width(), letter.Height() );
	Twk::CRect window = letter;
	window.Inflate( 2 * side, 2 * side );
	window = Twk::CRect::Intersection( window, imageRect );
	// The letter itself and the neighbours apart from it.
	Twk::CArray<CKDPoint> entries = layer.CentreTree.FindInRect( window );
	std::erase_if( entries, [&]( const CKDPoint& p ) {
		return !( p.x == c.x && p.y == c.y ) && layer.Letters[static_cast<size_t>( p.index )]->Intersects( letter );
	} );
	KeepNearest( entries, c, ProfileLetters );
	if( entries.size() < 3 ) {
		return std::nullopt;
	}
	const CFPoint centre( c.x, c.y );
	CProfile alongProfile( Along( mainLine, centre ), window );
	CProfile acrossProfile( Across( mainLine, centre ), window );
	for( const CKDPoint& entry : entries ) {
		const CLetterArea& neighbour = *layer.Letters[static_cast<size_t>( entry.index )];
		int y = neighbour.top;
		for( const CRleStroke& run : neighbour.Runs ) {
			if( IsTerminator( run ) ) {
				y++;
				continue;
			}
			alongProfile.AddRun( y, run.Start, run.End );
			acrossProfile.AddRun( y, run.Start, run.End );
		}
	}
	CDirectionFeatures features{};
	double* alongBins = features.data();
	double* acrossBins = features.data() + DirectionProfileBins;
	alongProfile.FillBins( alongBins );
	acrossProfile.FillBins( acrossBins );
	NormalizeProfile( alongBins );
	NormalizeProfile( acrossBins );
	return features;
}

std::optional<CFloatLine> CConnectedAreaMerger::FindLetterLineDirection( int index, const CLetterLayer& layer ) const
{
	const std::optional<CDirectionFeatures> features = GetDirectionFeatures( index, layer );
	if( !features.has_value() ) {
		return std::nullopt;
	}
	Orlix::CFloatVector vector( static_cast<int>( features->size() ) );
	for( int i = 0; i < vector.Size(); i++ ) {
		vector[i] = static_cast<float>( ( *features )[static_cast<size_t>( i )] );
	}
	Orlix::CClassificationResult result;
	if( !model->Classify( vector.GetDesc(), result ) || result.Probability.empty() ) {
		TWK_INTERNAL_ERROR( "the merge-direction model failed" );
	}
	const CLetterArea& letter = *layer.Letters[static_cast<size_t>( index )];
	const CFPoint centre( letter.Centre() );
	return result.Probability[0] > AcrossProbability ? Across( mainLine, centre ) : Along( mainLine, centre );
}

} // namespace Image
