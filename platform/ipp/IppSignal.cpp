// The kit's one-dimensional signal calls, written in portable C++: the same
// arguments, statuses and results as the kit's published functions for the
// cases that the library calls.
#include "platform/ipp/IppSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

constexpr size_t VectorAlignment = 64;
// Slack that lets a state be aligned inside a buffer of any address.
constexpr size_t StateAlignment = 16;

template<class T>
T* AlignedIn( Ipp8u* buffer )
{
	const uintptr_t address = reinterpret_cast<uintptr_t>( buffer );
	return reinterpret_cast<T*>( ( address + StateAlignment - 1 ) / StateAlignment * StateAlignment );
}

size_t StateBytes( size_t bytes )
{
	return bytes + StateAlignment;
}

IppStatus SizeOut( size_t bytes, int* pSize )
{
	if( bytes > static_cast<size_t>( std::numeric_limits<int>::max() ) ) {
		return ippStsSizeErr;
	}
	*pSize = static_cast<int>( bytes );
	return ippStsNoErr;
}

// A total order on floats that puts NaN last, so that sorted windows stay sorted.
bool MedianLess( float a, float b )
{
	return a < b || ( std::isnan( b ) && !std::isnan( a ) );
}

} // namespace

// The IIR state: the normalised taps and the delay line of the transposed
// direct form, both in double precision.
struct IppsIIRState_32f {
	int order;
	double* b;     // order + 1 numerator taps
	double* a;     // order + 1 denominator taps, a[0] = 1
	double* delay; // order values
};

struct IppsFIRSpec_32f {
	int tapsLen;
	int upFactor;
	int upPhase;
	int downFactor;
	int downPhase;
	float* taps;
};

// Vectors ------------------------------------------------------------------

Ipp8u* ippsMalloc_8u( int len )
{
	if( len < 1 ) {
		return nullptr;
	}
	const size_t bytes = ( static_cast<size_t>( len ) + VectorAlignment - 1 ) / VectorAlignment * VectorAlignment;
	return static_cast<Ipp8u*>( std::aligned_alloc( VectorAlignment, bytes ) );
}

Ipp32f* ippsMalloc_32f( int len )
{
	if( len < 1 || len > std::numeric_limits<int>::max() / static_cast<int>( sizeof( Ipp32f ) ) ) {
		return nullptr;
	}
	return reinterpret_cast<Ipp32f*>( ippsMalloc_8u( len * static_cast<int>( sizeof( Ipp32f ) ) ) );
}

void ippsFree( void* ptr )
{
	std::free( ptr );
}

IppStatus ippsConvert_64f32f( const Ipp64f* pSrc, Ipp32f* pDst, int len )
{
	if( pSrc == nullptr || pDst == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( len < 1 ) {
		return ippStsSizeErr;
	}
	for( int i = 0; i < len; i++ ) {
		pDst[i] = static_cast<Ipp32f>( pSrc[i] );
	}
	return ippStsNoErr;
}

// Butterworth design ---------------------------------------------------------

IppStatus ippsIIRGenGetBufferSize( int order, int* pBufferSize )
{
	if( pBufferSize == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( order < 1 || order > IppMaxIIRGenOrder ) {
		return ippStsIIROrderErr;
	}
	return SizeOut( StateBytes( sizeof( double ) * ( order + 1 ) ), pBufferSize );
}

IppStatus ippsIIRGenLowpass_64f( Ipp64f rFreq, Ipp64f /*ripple*/, int order, Ipp64f* pTaps,
	IppsIIRFilterType filterType, Ipp8u* pBuffer )
{
	if( pTaps == nullptr || pBuffer == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( order < 1 || order > IppMaxIIRGenOrder ) {
		return ippStsIIROrderErr;
	}
	if( !( rFreq > 0 && rFreq < 0.5 ) ) {
		return ippStsFilterFrequencyErr;
	}
	if( filterType != ippButterworth ) {
		return ippStsNotSupportedModeErr;
	}
	// The analog prototype's cut-off, pre-warped for the bilinear transform
	// s = (1 - 1/z) / (1 + 1/z); its poles are w * exp(i * theta) on the left half
	// circle. Each conjugate pair maps to the real section
	// 1 - 2 Re(z) / z + |z|^2 / z^2 with z = (1 + p) / (1 - p), the real pole of an
	// odd order to 1 - z / z.
	const double w = std::tan( std::numbers::pi * rFreq );
	double* a = AlignedIn<double>( pBuffer );
	std::fill( a, a + order + 1, 0.0 );
	a[0] = 1;
	int degree = 0;
	double gain = 1;
	for( int k = 0; k < order / 2; k++ ) {
		const double theta = std::numbers::pi * ( 2 * k + order + 1 ) / ( 2.0 * order );
		const double minus = 1 - 2 * w * std::cos( theta ) + w * w; // |1 - p|^2
		const double plus = 1 + 2 * w * std::cos( theta ) + w * w;  // |1 + p|^2
		const double c1 = -2 * ( 1 - w * w ) / minus;
		const double c2 = plus / minus;
		for( int i = degree + 2; i >= 2; i-- ) {
			a[i] += c1 * a[i - 1] + c2 * a[i - 2];
		}
		a[1] += c1 * a[0];
		degree += 2;
		// The section's value at z = 1 is 4 w^2 / |1 - p|^2.
		gain *= w * w / minus;
	}
	if( order % 2 != 0 ) {
		const double c1 = -( 1 - w ) / ( 1 + w );
		for( int i = degree + 1; i >= 1; i-- ) {
			a[i] += c1 * a[i - 1];
		}
		gain *= w / ( 1 + w );
	}
	// Unit gain at zero frequency: b = gain * binomial coefficients.
	double binomial = 1;
	for( int i = 0; i <= order; i++ ) {
		pTaps[i] = gain * binomial;
		binomial = binomial * ( order - i ) / ( i + 1 );
	}
	std::copy( a, a + order + 1, pTaps + order + 1 );
	return ippStsNoErr;
}

// IIR filtering --------------------------------------------------------------

IppStatus ippsIIRGetStateSize_32f( int order, int* pBufferSize )
{
	if( pBufferSize == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( order < 1 || order > ( 1 << 20 ) ) {
		return ippStsIIROrderErr;
	}
	return SizeOut( StateBytes( sizeof( IppsIIRState_32f ) + sizeof( double ) * ( 3 * order + 2 ) ), pBufferSize );
}

IppStatus ippsIIRInit_32f( IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
	const Ipp32f* pDlyLine, Ipp8u* pBuf )
{
	if( ppState == nullptr || pTaps == nullptr || pBuf == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( order < 1 || order > ( 1 << 20 ) ) {
		return ippStsIIROrderErr;
	}
	const double a0 = pTaps[order + 1];
	if( a0 == 0 ) {
		return ippStsDivByZeroErr;
	}
	IppsIIRState_32f* state = AlignedIn<IppsIIRState_32f>( pBuf );
	double* values = reinterpret_cast<double*>( state + 1 );
	state->order = order;
	state->b = values;
	state->a = values + order + 1;
	state->delay = values + 2 * ( order + 1 );
	for( int i = 0; i <= order; i++ ) {
		state->b[i] = pTaps[i] / a0;
		state->a[i] = pTaps[order + 1 + i] / a0;
	}
	for( int i = 0; i < order; i++ ) {
		state->delay[i] = pDlyLine != nullptr ? pDlyLine[i] : 0.0;
	}
	*ppState = state;
	return ippStsNoErr;
}

IppStatus ippsIIR_32f( const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState )
{
	if( pSrc == nullptr || pDst == nullptr || pState == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( len < 1 ) {
		return ippStsSizeErr;
	}
	// Transposed direct form: y = b0 x + d0; d[k] = b[k+1] x - a[k+1] y + d[k+1].
	const int order = pState->order;
	const double* b = pState->b;
	const double* a = pState->a;
	double* d = pState->delay;
	for( int n = 0; n < len; n++ ) {
		const double x = pSrc[n];
		const double y = b[0] * x + d[0];
		for( int k = 0; k < order - 1; k++ ) {
			d[k] = b[k + 1] * x - a[k + 1] * y + d[k + 1];
		}
		d[order - 1] = b[order] * x - a[order] * y;
		pDst[n] = static_cast<Ipp32f>( y );
	}
	return ippStsNoErr;
}

// Running median -------------------------------------------------------------

namespace {

// The running median of an odd window of samples in ring slots: the smaller
// half and the median in a max-heap, the larger half in a min-heap, both of
// slot numbers, with each slot's place (p >= 0 in the lower heap, -1 - p in the
// upper one). Replacing a slot's sample costs O(log mask).
class CMedianWindow {
public:
	// Room for mask samples: the buffer holds mask floats and 2 x mask int32.
	static size_t Bytes( int mask ) { return ( sizeof( float ) + 2 * sizeof( int32_t ) ) * static_cast<size_t>( mask ); }

	CMedianWindow( Ipp8u* buffer, int mask ) :
		mask( mask ),
		lowSize( ( mask - 1 ) / 2 + 1 ),
		values( AlignedIn<float>( buffer ) ),
		low( reinterpret_cast<int32_t*>( values + mask ) ),
		high( low + lowSize ),
		place( low + mask )
	{
	}

	float* Samples() { return values; }
	// Orders the window, in O(mask), once every slot holds its sample.
	void Build()
	{
		for( int32_t slot = 0; slot < mask; slot++ ) {
			low[slot] = slot;
		}
		// Equal samples (an edge sample and its copies) are heaps in any order.
		const bool allEqual = std::all_of( values, values + mask, [this]( float v ) { return !MedianLess( v, values[0] ) && !MedianLess( values[0], v ); } );
		if( !allEqual ) {
			const auto less = [this]( int32_t a, int32_t b ) {
				return MedianLess( values[a], values[b] ) || ( !MedianLess( values[b], values[a] ) && a < b );
			};
			// The lowSize smallest first, then each part made a heap.
			std::nth_element( low, low + lowSize - 1, low + mask, less );
			std::make_heap( low, low + lowSize, less );
			std::make_heap( high, low + mask, [&less]( int32_t a, int32_t b ) { return less( b, a ); } );
		}
		for( int i = 0; i < mask; i++ ) {
			place[low[i]] = i < lowSize ? i : -1 - ( i - lowSize );
		}
	}
	float Median() const { return values[low[0]]; }
	void Replace( int32_t slot, float sample )
	{
		values[slot] = sample;
		const int32_t at = place[slot];
		if( at >= 0 ) {
			Fix( low, lowSize, at, true );
		} else {
			Fix( high, mask - lowSize, -1 - at, false );
		}
		if( mask > lowSize && MedianLess( values[high[0]], values[low[0]] ) ) {
			std::swap( low[0], high[0] );
			place[low[0]] = 0;
			place[high[0]] = -1;
			Fix( low, lowSize, 0, true );
			Fix( high, mask - lowSize, 0, false );
		}
	}

private:
	const int mask;
	const int lowSize;
	float* values;
	int32_t* low;
	int32_t* high;
	int32_t* place;

	// Whether slot a belongs nearer the top than slot b.
	bool Above( int32_t a, int32_t b, bool isLow ) const
	{
		return isLow ? MedianLess( values[b], values[a] ) : MedianLess( values[a], values[b] );
	}
	void Put( int32_t* heap, int index, int32_t slot, bool isLow )
	{
		heap[index] = slot;
		place[slot] = isLow ? index : -1 - index;
	}
	// Moves the entry at index up or down to its place.
	void Fix( int32_t* heap, int size, int index, bool isLow )
	{
		const int32_t slot = heap[index];
		while( index > 0 && Above( slot, heap[( index - 1 ) / 2], isLow ) ) {
			Put( heap, index, heap[( index - 1 ) / 2], isLow );
			index = ( index - 1 ) / 2;
		}
		for( ;; ) {
			int child = 2 * index + 1;
			if( child >= size ) {
				break;
			}
			if( child + 1 < size && Above( heap[child + 1], heap[child], isLow ) ) {
				child++;
			}
			if( !Above( heap[child], slot, isLow ) ) {
				break;
			}
			Put( heap, index, heap[child], isLow );
			index = child;
		}
		Put( heap, index, slot, isLow );
	}
};

} // namespace

IppStatus ippsFilterMedianGetBufferSize( int maskSize, IppDataType dataType, int* pBufferSize )
{
	if( pBufferSize == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( maskSize < 1 || maskSize > ( 1 << 24 ) ) {
		return ippStsMaskSizeErr;
	}
	if( dataType != ipp32f ) {
		return ippStsNotSupportedModeErr;
	}
	return SizeOut( StateBytes( CMedianWindow::Bytes( maskSize ) ), pBufferSize );
}

IppStatus ippsFilterMedian_32f( const Ipp32f* pSrc, Ipp32f* pDst, int len, int maskSize,
	const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuffer )
{
	if( pSrc == nullptr || pDst == nullptr || pBuffer == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( len < 1 ) {
		return ippStsSizeErr;
	}
	if( maskSize < 1 || maskSize > ( 1 << 24 ) ) {
		return ippStsMaskSizeErr;
	}
	const int mask = maskSize % 2 == 0 ? maskSize - 1 : maskSize;
	if( mask < 1 ) {
		return ippStsMaskSizeErr;
	}
	const int delayCount = mask - 1;
	// The window before the first output: the delay line, then the first sample.
	CMedianWindow window( pBuffer, mask );
	float* samples = window.Samples();
	for( int i = 0; i < delayCount; i++ ) {
		samples[i] = pDlySrc != nullptr ? pDlySrc[i] : pSrc[0];
	}
	samples[delayCount] = pSrc[0];
	window.Build();
	pDst[0] = window.Median();
	// Each later sample replaces the oldest one, whose slot follows the newest.
	int newest = delayCount;
	for( int n = 1; n < len; n++ ) {
		newest = newest + 1 == mask ? 0 : newest + 1;
		window.Replace( newest, pSrc[n] );
		pDst[n] = window.Median();
	}
	if( pDlyDst != nullptr ) {
		for( int i = 0; i < delayCount; i++ ) {
			pDlyDst[i] = samples[( newest + 2 + i ) % mask];
		}
	}
	return ippStsNoErr;
}

// Multi-rate FIR -------------------------------------------------------------

namespace {

int FirMRDelayLength( int tapsLen, int upFactor )
{
	return ( tapsLen + upFactor - 1 ) / upFactor;
}

IppStatus CheckFirMR( int tapsLen, int upFactor, int downFactor )
{
	if( tapsLen < 1 || tapsLen > ( 1 << 24 ) ) {
		return ippStsFIRLenErr;
	}
	if( upFactor < 1 || downFactor < 1 || upFactor > ( 1 << 16 ) || downFactor > ( 1 << 16 ) ) {
		return ippStsFIRMRFactorErr;
	}
	return ippStsNoErr;
}

} // namespace

IppStatus ippsFIRMRGetSize( int tapsLen, int upFactor, int downFactor, IppDataType tapsType,
	int* pSpecSize, int* pBufSize )
{
	if( pSpecSize == nullptr || pBufSize == nullptr ) {
		return ippStsNullPtrErr;
	}
	const IppStatus status = CheckFirMR( tapsLen, upFactor, downFactor );
	if( status != ippStsNoErr ) {
		return status;
	}
	if( tapsType != ipp32f ) {
		return ippStsNotSupportedModeErr;
	}
	// The buffer keeps a copy of the delay line, which may be the source's own tail.
	const IppStatus sizeStatus = SizeOut( StateBytes( sizeof( IppsFIRSpec_32f ) + sizeof( float ) * tapsLen ), pSpecSize );
	if( sizeStatus != ippStsNoErr ) {
		return sizeStatus;
	}
	return SizeOut( StateBytes( sizeof( float ) * FirMRDelayLength( tapsLen, upFactor ) ), pBufSize );
}

IppStatus ippsFIRMRInit_32f( const Ipp32f* pTaps, int tapsLen, int upFactor, int upPhase,
	int downFactor, int downPhase, IppsFIRSpec_32f* pSpec )
{
	if( pTaps == nullptr || pSpec == nullptr ) {
		return ippStsNullPtrErr;
	}
	const IppStatus status = CheckFirMR( tapsLen, upFactor, downFactor );
	if( status != ippStsNoErr ) {
		return status;
	}
	if( upPhase < 0 || upPhase >= upFactor || downPhase < 0 || downPhase >= downFactor ) {
		return ippStsFIRMRPhaseErr;
	}
	// The caller's pointer is the start of its spec buffer; the spec itself is
	// aligned inside it.
	IppsFIRSpec_32f* spec = AlignedIn<IppsFIRSpec_32f>( reinterpret_cast<Ipp8u*>( pSpec ) );
	spec->tapsLen = tapsLen;
	spec->upFactor = upFactor;
	spec->upPhase = upPhase;
	spec->downFactor = downFactor;
	spec->downPhase = downPhase;
	spec->taps = reinterpret_cast<float*>( spec + 1 );
	std::copy( pTaps, pTaps + tapsLen, spec->taps );
	return ippStsNoErr;
}

IppStatus ippsFIRMR_32f( const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRSpec_32f* pSpec,
	const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuf )
{
	if( pSrc == nullptr || pDst == nullptr || pSpec == nullptr || pBuf == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( numIters < 1 ) {
		return ippStsSizeErr;
	}
	const IppsFIRSpec_32f& spec = *AlignedIn<IppsFIRSpec_32f>( reinterpret_cast<Ipp8u*>( pSpec ) );
	const int up = spec.upFactor;
	const int down = spec.downFactor;
	const int tapsLen = spec.tapsLen;
	const int delayLength = FirMRDelayLength( tapsLen, up );
	const int64_t inputCount = static_cast<int64_t>( numIters ) * down;
	const int64_t outputCount = static_cast<int64_t>( numIters ) * up;
	if( inputCount > std::numeric_limits<int>::max() || outputCount > std::numeric_limits<int>::max() ) {
		return ippStsSizeErr;
	}
	// Saves the delay line first: the caller may pass the source's own tail.
	float* delay = AlignedIn<float>( pBuf );
	for( int i = 0; i < delayLength; i++ ) {
		delay[i] = pDlySrc != nullptr ? pDlySrc[i] : 0.0f;
	}
	// Sample j of the stream; j from -delayLength, older samples read as zero.
	const auto sample = [&]( int64_t j ) -> double {
		if( j >= 0 ) {
			return pSrc[j];
		}
		return j >= -delayLength ? delay[j + delayLength] : 0.0;
	};
	// Output m is the filtered up-sampled stream at k = m * down + downPhase; the
	// taps that meet a non-zero sample are those with (k - t - upPhase) a
	// multiple of up.
	for( int64_t m = 0; m < outputCount; m++ ) {
		const int64_t k = m * down + spec.downPhase;
		const int64_t shifted = k - spec.upPhase;
		int64_t first = shifted % up;
		if( first < 0 ) {
			first += up;
		}
		double sum = 0;
		for( int64_t t = first; t < tapsLen; t += up ) {
			sum += static_cast<double>( spec.taps[t] ) * sample( ( shifted - t ) / up );
		}
		pDst[m] = static_cast<Ipp32f>( sum );
	}
	if( pDlyDst != nullptr ) {
		for( int i = 0; i < delayLength; i++ ) {
			pDlyDst[i] = static_cast<Ipp32f>( sample( inputCount - delayLength + i ) );
		}
	}
	return ippStsNoErr;
}
