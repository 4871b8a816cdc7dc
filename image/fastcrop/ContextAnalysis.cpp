/*
 * Steadies the fast crop's answer over a stream of calls. AnalyzeContext puts the first hypothesis
 * of a call into a ring buffer, takes the median of the buffer once it is full, and prefers a
 * current hypothesis close to that median over the median itself. The caller owns the context and
 * passes the same one for successive frames; without one, the call depends on its own input alone.
 */
#include "image/fastcrop/ContextAnalysis.h"

#include "image/model/ImageSize.h"

#include "core/drennix/geometry/Distance.h"
#include "framework/Errors.h"

#include <algorithm>
#include <vector>

namespace Image::FastCrop {

namespace {

// Five working pixels, squared, so that no root is needed. A vertex moved by (3, 4) gives 9 + 16 =
// 25 and still matches.
constexpr double MatchSquaredDistance = 25.0;

} // namespace

CFastCropHypothesis::CFastCropHypothesis()
{
	Quadrangle.SetSize( 4 );
}

CFastCropHypothesis CreateDefaultHypothesis( const Twk::CRect& rect )
{
	// Both flags keep their initial true and the score its 0, which marks the rectangle as a
	// fallback.
	CFastCropHypothesis hypothesis;
	hypothesis.Quadrangle.SetAt( 0, Drennix::Geometry::CFPoint( rect.left, rect.top ) );
	hypothesis.Quadrangle.SetAt( 1, Drennix::Geometry::CFPoint( rect.right, rect.top ) );
	hypothesis.Quadrangle.SetAt( 2, Drennix::Geometry::CFPoint( rect.right, rect.bottom ) );
	hypothesis.Quadrangle.SetAt( 3, Drennix::Geometry::CFPoint( rect.left, rect.bottom ) );
	return hypothesis;
}

CFastCropContext::CFastCropContext( int capacity ) : Capacity( capacity )
{
	if( capacity < 1 ) {
		TWK_INTERNAL_ERROR( "a fast-crop context keeps at least one result" );
	}
	History.reserve( static_cast<size_t>( capacity ) );
}

void CFastCropContext::Reset()
{
	History.clear();
	Position = 0;
}

void CFastCropContext::Add( const CFastCropHypothesis& hypothesis )
{
	if( !IsFull() ) {
		History.push_back( hypothesis );
		Position = static_cast<int>( History.size() ) - 1;
		return;
	}
	// Once full, the slot after the newest holds the oldest entry. With Capacity 3 the first three
	// entries take slots 0, 1 and 2, and the fourth overwrites slot 0.
	Position = ( Position + 1 ) % Capacity;
	History[static_cast<size_t>( Position )] = hypothesis;
}

CFastCropHypothesis CFastCropContext::GetMedianHypothesis() const
{
	if( !IsFull() ) {
		TWK_INTERNAL_ERROR( "the median of a fast-crop context needs a full history" );
	}
	// Flags, score and the eight coordinates, newest first.
	constexpr int ListCount = 11;
	std::vector<std::vector<double>> lists( ListCount );
	for( int i = 0; i < Capacity; i++ ) {
		// Adding Capacity keeps the index from going negative: for Capacity 3 and Position 0 the
		// slots read are 0, 2, 1.
		const CFastCropHypothesis& entry = History[static_cast<size_t>( ( Position - i + Capacity ) % Capacity )];
		TWK_ASSERT( entry.Quadrangle.Size() == 4 );
		lists[0].push_back( entry.IsDefault ? 1 : 0 );
		lists[1].push_back( entry.IsAspectRatioMismatch ? 1 : 0 );
		lists[2].push_back( entry.Score );
		for( int k = 0; k < 4; k++ ) {
			lists[static_cast<size_t>( 3 + 2 * k )].push_back( entry.Quadrangle[k].x );
			lists[static_cast<size_t>( 4 + 2 * k )].push_back( entry.Quadrangle[k].y );
		}
	}
	// For an even Capacity this is the upper of the two middle elements. For a flag it is a
	// majority vote: 0, 0, 1 gives 0.
	const size_t middle = static_cast<size_t>( Capacity / 2 );
	for( std::vector<double>& list : lists ) {
		std::sort( list.begin(), list.end() );
	}
	// Each list was sorted on its own, so the corners may combine coordinates of different frames
	// and form a quadrangle that no entry had.
	CFastCropHypothesis median;
	median.IsDefault = lists[0][middle] != 0;
	median.IsAspectRatioMismatch = lists[1][middle] != 0;
	median.Score = lists[2][middle];
	for( int k = 0; k < 4; k++ ) {
		median.Quadrangle.SetAt( k, Drennix::Geometry::CFPoint( lists[static_cast<size_t>( 3 + 2 * k )][middle],
										lists[static_cast<size_t>( 4 + 2 * k )][middle] ) );
	}
	return median;
}

CFastCropHypothesis AnalyzeContext( const Twk::CArray<CFastCropHypothesis>& hypotheses, const CPreprocessedImage& images,
	CFastCropContext* context )
{
	TWK_ASSERT( images.WorkingImage != nullptr );
	const Twk::CSize size = ImageSizeOf( images.WorkingImage.Ptr() );
	const CFastCropHypothesis defaultHypothesis = CreateDefaultHypothesis( Twk::CRect( 0, 0, size.cx, size.cy ) );
	const CFastCropHypothesis& current = hypotheses.empty() ? defaultHypothesis : hypotheses.front();
	if( context == nullptr ) {
		return current;
	}
	context->Add( current );
	// The test follows Add, so with Capacity 3 the first two calls return the default and the
	// third already uses the median.
	if( !context->IsFull() ) {
		return defaultHypothesis;
	}
	const CFastCropHypothesis median = context->GetMedianHypothesis();
	// The order of the hypotheses decides between several matches. With no hypotheses the loop is
	// skipped and the median answers, so one empty frame after two found quadrangles still yields
	// a found one.
	for( const CFastCropHypothesis& hypothesis : hypotheses ) {
		if( hypothesis.IsDefault != median.IsDefault ) {
			continue;
		}
		bool matches = true;
		for( int k = 0; k < 4 && matches; k++ ) {
			matches = Drennix::Geometry::SquaredDistance( hypothesis.Quadrangle[k], median.Quadrangle[k] ).GetValue() <= MatchSquaredDistance;
		}
		if( matches ) {
			return hypothesis;
		}
	}
	return median;
}

} // namespace Image::FastCrop
