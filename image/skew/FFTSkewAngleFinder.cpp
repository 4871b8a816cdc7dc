/*
 * Estimates the skew of an image from its Fourier spectrum. FindSkewAngles runs the whole chain:
 * the image is made gray, reduced if it is too large and turned into a gradient image, whose
 * spectrum is summed along rays from the origin. The resulting profile is folded to 90 degrees,
 * because text lines and the strokes across them leave energy in perpendicular directions, and its
 * peaks give the candidate angles. The getters read what FindSkewAngles stored, so it must have
 * been called first.
 */
#include "image/skew/FFTSkewAngleFinder.h"
#include "image/model/ImageSize.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/toolkit/FFTTwoDimensionalViaIPP.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "core/drennix/geometry/Point.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Image {

template<class T>
CSymmetricConjugateMatrix<T>::CSymmetricConjugateMatrix( int width, int height ) : width( width ), height( height )
{
	TWK_ASSERT( width >= 1 && height >= 1 );
	buffer.resize( static_cast<size_t>( width ) * static_cast<size_t>( GetStoredRowCount() ) );
}

template<class T>
const T& CSymmetricConjugateMatrix<T>::At( int x, int y ) const
{
	// Only rows 0 to height / 2 can be read; for real input the others are complex conjugates of
	// these and add no new magnitudes. Columns are periodic, so in a matrix 8 wide x = -3 reads
	// column 5.
	TWK_ASSERT( y >= 0 && y <= height / 2 && x >= -width && x < width );
	if( x < 0 ) {
		x += width;
	}
	return buffer[static_cast<size_t>( y ) * static_cast<size_t>( width ) + static_cast<size_t>( x )];
}

// The member templates are defined in this source file, so other files can link only against the
// element type instantiated here.
template class CSymmetricConjugateMatrix<CComplex<float>>;

namespace {

using Drennix::Geometry::RoundToInt;

// The resolution scaled as a side went from one length to another (0 stays 0).
int ScaledResolution( int resolution, int from, int to )
{
	// Going from 4000 to 1000 pixels turns 300 into 75. The lower limit of 1 keeps a known
	// resolution from rounding to 0, which stands for unknown.
	return resolution == 0 ? 0 : std::max( 1, RoundToInt( static_cast<double>( resolution ) * to / from ) );
}

} // namespace

bool CFFTSkewAngleFinder::FindSkewAngles( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	{
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	}
	// Set before the early returns, so after a false result the getters still work and give angle
	// 0 and an empty list.
	calculated = true;
	mainAngle = 0.0;
	angles.clear();
	const Twk::CSize size = ImageSizeOf( image );
	if( size.cx < MinSide || size.cy < MinSide ) {
		return false;
	}
	const Twk::CPtr<IImage> prepared = PrepareImage( image );
	const Twk::CPtr<CSymmetricConjugateMatrix<CComplex<float>>> spectrum = CalculateSpectrum( prepared.Ptr() );
	std::vector<double> folded;
	// A profile without enough contrast has no direction to report, and its range could not be
	// divided by.
	if( !FoldProfile( CalculateDirectionProfile( *spectrum ), folded ) ) {
		return false;
	}
	const std::vector<CPeak> peaks = SelectPeaks( folded, FindPeakCandidates( folded ) );
	if( peaks.empty() ) {
		return false;
	}
	std::vector<double> peakAngles;
	for( const CPeak& peak : peaks ) {
		peakAngles.push_back( GetPeakAngle( folded, peak.Index ) );
	}
	CombinePeakAngles( peakAngles, mainAngle, angles );
	return true;
}

double CFFTSkewAngleFinder::GetMainAngle() const
{
	TWK_ASSERT( calculated );
	return mainAngle;
}

const Twk::CArray<double>& CFFTSkewAngleFinder::GetAngles() const
{
	// The reference is to the finder's own array, which the next FindSkewAngles clears and
	// refills.
	TWK_ASSERT( calculated );
	return angles;
}

Twk::CSize CFFTSkewAngleFinder::GetWorkingSize( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	return GetWorkingSize( ImageSizeOf( image ) );
}

Twk::CSize CFFTSkewAngleFinder::GetWorkingSize( const Twk::CSize& size )
{
	const int larger = std::max( size.cx, size.cy );
	// The scale is capped at 1, so this step never enlarges; the test for an empty size avoids a
	// division by zero.
	const double scale = larger <= 0 ? 1.0 : std::min( static_cast<double>( WorkingSize ) / larger, 1.0 );
	return Twk::CSize( RoundToInt( size.cx * scale ), RoundToInt( size.cy * scale ) );
}

int CFFTSkewAngleFinder::GetEnlargementFactor( const Twk::CSize& size )
{
	const int larger = std::max( size.cx, size.cy );
	TWK_ASSERT( larger >= 1 );
	// The division rounds down, so the enlarged larger side stays within WorkingSize; a side above
	// half of WorkingSize gives factor 1.
	return std::max( 1, WorkingSize / larger );
}

Twk::CPtr<IImage> CFFTSkewAngleFinder::PrepareImage( IImage* image )
{
	Twk::CPtr<IImage> gray( image );
	if( image->GetColorType() != ICT_Gray ) {
		gray = ConvertColorityToGray( image, nullptr );
	}
	const Twk::CSize size = ImageSizeOf( gray.Ptr() );
	const Twk::CSize working = GetWorkingSize( size );
	if( working != size ) {
		const Twk::CPtr<IImageInfo> info = gray->GetImageInfo();
		// Both resolutions are scaled by the width ratio, so equal ones stay equal even when
		// rounding makes the height ratio slightly different.
		gray = StretchImageToSize( gray.Ptr(), working, ScaledResolution( info->GetHorizontalResolution(), size.cx, working.cx ),
			ScaledResolution( info->GetVerticalResolution(), size.cx, working.cx ), SM_Interpolating, nullptr );
	}
	Twk::CPtr<IImage> gradient = CalculateGradientMagnitude( gray.Ptr() );
	const int factor = GetEnlargementFactor( working );
	if( factor > 1 ) {
		gradient = StretchImageByFactor( gradient.Ptr(), factor, SM_Interpolating, nullptr );
	}
	return gradient;
}

Twk::CPtr<CSymmetricConjugateMatrix<CComplex<float>>> CFFTSkewAngleFinder::CalculateSpectrum( IImage* image )
{
	const Twk::CSize size = ImageSizeOf( image );
	TWK_ASSERT( size.cx <= WorkingSize && size.cy <= WorkingSize );
	// The square buffer starts at zero and the image fills its top left corner, so the rest is
	// padding and the transform size does not depend on the image.
	std::vector<float> samples( static_cast<size_t>( WorkingSize ) * WorkingSize, 0.0f );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	for( int y = 0; y < size.cy; y++ ) {
		float* target = samples.data() + static_cast<size_t>( y ) * WorkingSize;
		UseRow( *reader, y, [&]( const CGrayColor* row ) { std::copy( row, row + size.cx, target ); } );
	}
	const Twk::CPtr<CSymmetricConjugateMatrix<CComplex<float>>> spectrum( new CSymmetricConjugateMatrix<CComplex<float>>( WorkingSize, WorkingSize ) );
	CFFTTwoDimensionalViaIPP fft( WorkingSize, WorkingSize );
	// Both strides are in bytes, not elements. Only the half spectrum is written, which is the
	// part the matrix stores.
	fft.ForwardRealHalf( samples.data(), WorkingSize * static_cast<int>( sizeof( float ) ), spectrum->GetBuffer(),
		WorkingSize * static_cast<int>( sizeof( CComplex<float> ) ) );
	return spectrum;
}

std::vector<double> CFFTSkewAngleFinder::CalculateDirectionProfile( const CSymmetricConjugateMatrix<CComplex<float>>& spectrum )
{
	std::vector<double> profile( DirectionCount, 0.0 );
	for( int a = 0; a < DirectionCount; a++ ) {
		// The directions cover half a turn, 180 degrees excluded. The sine is therefore never
		// negative and no row above the stored half is asked for, while x turns negative past 90
		// degrees and relies on the wrapping in At.
		const double theta = a * std::numbers::pi / DirectionCount;
		const double c = std::cos( theta );
		const double s = std::sin( theta );
		double sum = 0;
		// The ray at 90 degrees reaches row SampleCount - 1, which must not exceed half the matrix
		// height or At fails. The sample at r = 0 is the same for every direction and drops out
		// when FoldProfile subtracts the minimum.
		for( int r = 0; r < SampleCount; r++ ) {
			const CComplex<float>& value = spectrum.At( RoundToInt( r * c ), RoundToInt( r * s ) );
			const float magnitude = std::sqrt( value.real() * value.real() + value.imag() * value.imag() );
			// The logarithm keeps a few strong frequencies from outweighing the rest of the ray; a
			// zero magnitude is skipped because its logarithm is minus infinity.
			if( magnitude != 0.0f ) {
				sum += std::log( static_cast<double>( magnitude ) );
			}
		}
		profile[static_cast<size_t>( a )] = sum;
	}
	return profile;
}

bool CFFTSkewAngleFinder::FoldProfile( const std::vector<double>& profile, std::vector<double>& folded )
{
	TWK_ASSERT( profile.size() == 2 * ProfileSize );
	folded.assign( ProfileSize, 0.0 );
	for( size_t i = 0; i < ProfileSize; i++ ) {
		// Adds each direction to the one 90 degrees further on, so entry i stands for i * 90 /
		// ProfileSize degrees and the result is periodic.
		folded[i] = profile[i] + profile[i + ProfileSize];
	}
	const auto [low, high] = std::minmax_element( folded.begin(), folded.end() );
	const double minimum = *low;
	const double range = *high - minimum;
	if( range < FlatProfile ) {
		return false;
	}
	for( double& value : folded ) {
		// Maps the lowest entry to 0 and the highest to 1, so later thresholds are fractions of
		// the range: 12, 15 and 18 become 0, 0.5 and 1.
		value = ( value - minimum ) / range;
	}
	return true;
}

namespace {

size_t Previous( size_t i, size_t n )
{
	// Adding n first keeps the unsigned value from wrapping below zero, so index 0 leads to n - 1,
	// its true neighbour in a profile that repeats every 90 degrees.
	return ( i + n - 1 ) % n;
}

size_t Next( size_t i, size_t n )
{
	return ( i + 1 ) % n;
}

// The drop from i to the bottom reached stepping one way while the values fall.
double Drop( const std::vector<double>& folded, size_t i, bool right )
{
	const size_t n = folded.size();
	size_t j = i;
	for( size_t steps = 0; steps + 1 < n; steps++ ) {
		const size_t k = right ? Next( j, n ) : Previous( j, n );
		// Equal values end the descent as rising ones do: from 1.0 through 0.7, 0.4 and 0.5 the
		// drop is 0.6.
		if( !( folded[k] < folded[j] ) ) {
			break;
		}
		j = k;
	}
	return folded[i] - folded[j];
}

} // namespace

std::vector<CFFTSkewAngleFinder::CPeak> CFFTSkewAngleFinder::FindPeakCandidates( const std::vector<double>& folded )
{
	std::vector<CPeak> candidates;
	const size_t n = folded.size();
	for( size_t i = 0; i < n; i++ ) {
		const double value = folded[i];
		// Both comparisons are strict, so a flat top of two equal entries yields no candidate.
		if( value > folded[Previous( i, n )] && value > folded[Next( i, n )] && value > CandidateLevel ) {
			candidates.push_back( CPeak{ static_cast<int>( i ), value } );
		}
	}
	// Highest first, equal heights by index; SelectPeaks and CombinePeakAngles rely on this order.
	std::stable_sort( candidates.begin(), candidates.end(), []( const CPeak& a, const CPeak& b ) { return a.Value > b.Value; } );
	return candidates;
}

std::vector<CFFTSkewAngleFinder::CPeak> CFFTSkewAngleFinder::SelectPeaks( const std::vector<double>& folded,
	const std::vector<CPeak>& candidates )
{
	std::vector<CPeak> kept;
	for( size_t c = 0; c < candidates.size(); c++ ) {
		const size_t i = static_cast<size_t>( candidates[c].Index );
		const double right = Drop( folded, i, true );
		const double left = Drop( folded, i, false );
		// The highest candidate is kept unconditionally. Another one must fall clearly on its
		// steeper side and at least somewhat on the other, which drops ripples on the flank of a
		// larger peak.
		if( c == 0 || ( std::max( left, right ) > MajorDrop && std::min( left, right ) > MinorDrop ) ) {
			kept.push_back( candidates[c] );
		}
	}
	return kept;
}

double CFFTSkewAngleFinder::GetPeakAngle( const std::vector<double>& folded, int index )
{
	const size_t n = folded.size();
	TWK_ASSERT( index >= 0 && static_cast<size_t>( index ) < n );
	const size_t i = static_cast<size_t>( index );
	const double step = std::numbers::pi / 2 / static_cast<double>( n );
	const double previous = folded[Previous( i, n )];
	const double next = folded[Next( i, n )];
	const double depth = folded[i] - std::min( previous, next );
	double position = index * step;
	// Moves the position towards the higher neighbour by less than half a step at a strict peak.
	// With 0.6, 1.0 and 0.8 the depth is 0.4 and the shift 0.2 / 2 / 0.4 = 0.25 step. A zero depth
	// leaves the position on the entry.
	if( depth != 0 ) {
		position += ( next - previous ) * ( step / 2 ) / depth;
	}
	double angle = position * 180 / std::numbers::pi;
	// The profile cannot tell an angle from one 90 degrees away, so the turn nearest to zero is
	// taken: 88 becomes -2, while exactly 45 stays.
	if( angle > 45 ) {
		angle -= 90;
	}
	return angle;
}

void CFFTSkewAngleFinder::CombinePeakAngles( const std::vector<double>& peakAngles, double& mainAngle, Twk::CArray<double>& angles )
{
	TWK_ASSERT( !peakAngles.empty() );
	const double first = peakAngles[0];
	// At most the first two peaks are used, and further ones are ignored.
	angles.assign( 1, first );
	if( peakAngles.size() == 1 ) {
		mainAngle = first;
		if( std::fabs( first ) < ZeroBand ) {
			mainAngle = 0;
			angles[0] = 0;
		}
		return;
	}
	const double second = peakAngles[1];
	angles.push_back( second );
	// Close peaks are averaged, as 1.0 and 1.2 would give 1.1 when their difference is below
	// PeakAgreement; otherwise the higher peak decides alone.
	mainAngle = std::fabs( first - second ) < PeakAgreement ? ( first + second ) / 2 : first;
	// Unlike the single-peak case, only the main angle is set to zero here; the list keeps both
	// measured values.
	if( std::fabs( mainAngle ) < ZeroBand ) {
		mainAngle = 0;
	}
}

} // namespace Image
