// The mask completion, the flush and the central moments of the flat-signal
// descriptors.
#include "image/toolkit/FlatSignalDescriptors.h"

#include "framework/Errors.h"

namespace Image {

namespace {

// Descriptors that nothing computes here, each needing both central moments,
// and one needing the third.
constexpr uint32_t FurtherDescriptors = 0xFF00;
constexpr uint32_t ThirdOrderDescriptor = 0x80;
constexpr uint32_t RawFirstAndSecond = CFlatSignalDescriptors::FirstMoments | CFlatSignalDescriptors::SecondMoments;

// Clearing the pending sum with the move makes each sample count once in the total.
template<class T>
void MoveInto( long double& total, T& pending )
{
	total += static_cast<long double>( pending );
	pending = 0;
}

} // namespace

CFlatSignalDescriptors::CFlatSignalDescriptors( uint32_t mask )
{
	if( ( mask & 0xFFFEu ) == 0 ) {
		TWK_INTERNAL_ERROR( "no descriptor asked for" );
	}
	// The steps run in this order because each may set a bit that a later one tests: 0x100 becomes
	// 0x130 and then 0x136. The raw third sums (0x8) are not added, so a caller who wants central
	// third moments must ask for them too.
	if( ( mask & FurtherDescriptors ) != 0 ) {
		mask |= CentralSecondMoments | CentralThirdMoments;
	}
	if( ( mask & ThirdOrderDescriptor ) != 0 ) {
		mask |= CentralThirdMoments;
	}
	if( ( mask & CentralSecondMoments ) != 0 && ( mask & RawFirstAndSecond ) != RawFirstAndSecond ) {
		mask |= RawFirstAndSecond;
	}
	MomentFlags = mask;
}

namespace {

// The sums of 0 ... m and of their squares and cubes (m at most 32767).
int64_t SumTo( int64_t m )
{
	return m * ( m + 1 ) / 2;
}

int64_t SquaresTo( int64_t m )
{
	return m * ( m + 1 ) * ( 2 * m + 1 ) / 6;
}

// The sum of cubes is the square of the plain sum: for m = 3, 1 + 8 + 27 = 36 = 6 x 6. At m =
// 32767 it is about 2.9e17, within 64 bits.
int64_t CubesTo( int64_t m )
{
	return SumTo( m ) * SumTo( m );
}

// The same of a to b, either sign (b at least a - 1).
int64_t SumOf( int64_t a, int64_t b )
{
	return ( a + b ) * ( b - a + 1 ) / 2;
}

// A range below zero is mirrored, since squares ignore the sign: -5 to -2 becomes 2 to 5, 55 - 1 =
// 54. A range across zero adds both sides: -3 to 2 gives 14 + 5 = 19.
int64_t SquaresOf( int64_t a, int64_t b )
{
	if( a >= 0 ) {
		return SquaresTo( b ) - ( a > 0 ? SquaresTo( a - 1 ) : 0 );
	}
	return b < 0 ? SquaresOf( -b, -a ) : SquaresTo( -a ) + SquaresTo( b );
}

// Cubes keep the sign, so the mirrored range is negated and the negative side is subtracted: -3 to
// 2 gives 9 - 36 = -27.
int64_t CubesOf( int64_t a, int64_t b )
{
	if( a >= 0 ) {
		return CubesTo( b ) - ( a > 0 ? CubesTo( a - 1 ) : 0 );
	}
	return b < 0 ? -CubesOf( -b, -a ) : CubesTo( b ) - CubesTo( -a );
}

} // namespace

void CFlatSignalDescriptors::AddRun( int32_t x0, int32_t x1, int32_t y )
{
	if( x1 <= x0 ) {
		return;
	}
	const int64_t n = int64_t{ x1 } - x0;
	const int64_t last = int64_t{ x1 } - 1;
	PendingCount += static_cast<int32_t>( n );
	if( ( MomentFlags & FirstMoments ) != 0 ) {
		PendingSumX += SumOf( x0, last );
		PendingSumY += n * y;
	}
	if( ( MomentFlags & SecondMoments ) != 0 ) {
		const int64_t sx = SumOf( x0, last );
		const int64_t sxx = SquaresOf( x0, last );
		const int64_t yy = int64_t{ y } * y;
		PendingSumXX += sxx;
		// y is constant along the run, so it factors out of each mixed sum. For x 3 to 5 and y =
		// 2, sx is 12 and sxx 50, giving 24 here, then 100 for XXY and 48 for XYY.
		PendingSumXY += sx * y;
		PendingSumYY += n * yy;
		if( ( MomentFlags & ThirdMoments ) != 0 ) {
			PendingSumXXX += CubesOf( x0, last );
			PendingSumYYY += n * yy * y;
			PendingSumXXY += sxx * y;
			PendingSumXYY += sx * yy;
		}
	}
	const uint32_t before = static_cast<uint32_t>( SampleCounter );
	SampleCounter += static_cast<int32_t>( n );
	// A run can step over a multiple of the period, which AddPoint's test for zero would miss.
	// Filling the low bits leaves the higher ones to compare: with mask 7, going from 6 to 9
	// compares 7 with 15 and flushes, while 9 to 15 compares 15 with 15 and does not.
	if( ( before | FlushMask ) != ( static_cast<uint32_t>( SampleCounter ) | FlushMask ) ) {
		Flush();
	}
}

void CFlatSignalDescriptors::FlushSums()
{
	if( PendingCount != 0 ) {
		MoveInto( Count, PendingCount );
	}
	if( ( MomentFlags & FirstMoments ) != 0 && ( PendingSumX != 0 || PendingSumY != 0 ) ) {
		MoveInto( SumX, PendingSumX );
		MoveInto( SumY, PendingSumY );
	}
	// A pending sum of products with both squares 0 cannot come from integer
	// samples (all of them were 0); it waits for a later flush.
	if( ( MomentFlags & SecondMoments ) != 0 && ( PendingSumXX != 0 || PendingSumYY != 0 ) ) {
		MoveInto( SumXX, PendingSumXX );
		MoveInto( SumXY, PendingSumXY );
		MoveInto( SumYY, PendingSumYY );
		if( ( MomentFlags & ThirdMoments ) != 0 ) {
			MoveInto( SumXXX, PendingSumXXX );
			MoveInto( SumXXY, PendingSumXXY );
			MoveInto( SumXYY, PendingSumXYY );
			MoveInto( SumYYY, PendingSumYYY );
		}
	}
}

void CFlatSignalDescriptors::GetCentralMoments( double moments[7] )
{
	Flush();
	if( ( MomentFlags & ( CentralSecondMoments | CentralThirdMoments ) ) == 0 ) {
		TWK_INTERNAL_ERROR( "no central moments kept" );
	}
	// Zeros are written first so that the early returns below leave every element defined.
	for( int i = 0; i < 7; i++ ) {
		moments[i] = 0;
	}
	if( SampleCounter == 0 || ( MomentFlags & CentralSecondMoments ) == 0 || Count == 0 ) {
		return;
	}
	// MomentFlags is a public field and can be set without the constructor that completes the
	// mask, so the raw sums are checked again.
	if( ( MomentFlags & RawFirstAndSecond ) != RawFirstAndSecond ) {
		TWK_INTERNAL_ERROR( "central second moments without the raw sums" );
	}
	// The sum of squared deviations is SumXX - SumX * SumX / n: for x = 1, 2, 3 it is 14 - 36 / 3
	// = 2.
	const long double k = -1 / Count;
	moments[0] = static_cast<double>( SumXX + k * SumX * SumX );
	moments[1] = static_cast<double>( SumXY + k * SumX * SumY );
	moments[2] = static_cast<double>( SumYY + k * SumY * SumY );
	if( ( MomentFlags & CentralThirdMoments ) == 0 ) {
		return;
	}
	if( ( MomentFlags & ThirdMoments ) == 0 ) {
		TWK_INTERNAL_ERROR( "central third moments without the third raw sums" );
	}
	// This is the factor of the cubic term left after expanding the deviations around the mean.
	// For x = 0, 0, 3 the next line gives 27 - 27 + 6 = 6, the same as -1 - 1 + 8.
	const long double q = 2 / ( Count * Count );
	moments[3] = static_cast<double>( SumXXX + 3 * k * SumX * SumXX + q * SumX * SumX * SumX );
	moments[4] = static_cast<double>( SumXXY + 2 * k * SumX * SumXY + k * SumY * SumXX + q * SumX * SumX * SumY );
	moments[5] = static_cast<double>( SumXYY + 2 * k * SumY * SumXY + k * SumX * SumYY + q * SumY * SumY * SumX );
	moments[6] = static_cast<double>( SumYYY + 3 * k * SumY * SumYY + q * SumY * SumY * SumY );
}

} // namespace Image
