/*
 * Turns a level text-line image into the pair of rows that bound its dense core. The black pixels
 * of each row are summed from its strokes, and the counts are then scanned from both ends against
 * one threshold drawn from their mean and scatter.
 */
#include "image/text/Baselines.h"

#include "image/toolkit/BWLineAccess.h"

#include "framework/Errors.h"

#include <cmath>

namespace Image {

Twk::CArray<int> CalculateRowProfile( IImage* image )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "no line image" );
	}
	Twk::CArray<int> profile( static_cast<size_t>( BlackWhiteImageSize( image ).cy ), 0 );
	ForEachRleLine( image, [&profile]( int y, const CRleStroke* line ) {
		int count = 0;
		for( ; line->Start != RleTerminatorStart; line++ ) {
			count += line->End - line->Start;
		}
		profile[static_cast<size_t>( y )] = count;
	} );
	return profile;
}

std::pair<int, int> FindProfileBaselines( const Twk::CArray<int>& profile )
{
	const int n = static_cast<int>( profile.size() );
	if( n == 0 ) {
		TWK_INTERNAL_ERROR( "an empty line" );
	}
	double sum = 0;
	for( const int value : profile ) {
		sum += value;
	}
	const double mean = sum / n;
	double squares = 0;
	for( const int value : profile ) {
		squares += ( value - mean ) * ( value - mean );
	}
	const double spread = std::sqrt( squares ) / n;
	const double threshold = std::round( mean - spread );
	std::pair<int, int> band( 0, n - 1 );
	// With the profile 0, 0, 10, 10, 10, 0 the mean is 5, the spread about 2.04 and the threshold
	// 3, so the scans give rows 2 and 4. Each scan keeps to its own half, so first never passes
	// second.
	for( int i = 0; i < n / 2; i++ ) {
		if( profile[static_cast<size_t>( i )] > threshold ) {
			band.first = i;
			break;
		}
	}
	for( int i = n - 1; i > n / 2; i-- ) {
		if( profile[static_cast<size_t>( i )] > threshold ) {
			band.second = i;
			break;
		}
	}
	return band;
}

void FindBaselines( IImage* image, std::pair<int, int>& baselines )
{
	baselines = FindProfileBaselines( CalculateRowProfile( image ) );
}

} // namespace Image
