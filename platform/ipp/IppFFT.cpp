// The kit's two-dimensional FFTs over FFTW3f. Every transform copies its source
// rows into the caller's work buffer, runs a cached FFTW plan there with
// FFTW's new-array execution, and writes its destination rows from it, so
// any row steps (padded or not) and a source that is its destination work.
#include "platform/ipp/IppFFT.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace {

// Specification and work buffer addresses are rounded up to this boundary. FFTW's new-array
// execution needs arrays aligned like those the plan was made on, so a smaller value can break the
// vector code of cached plans.
constexpr size_t Alignment = 64;
constexpr uint32_t RealSpecMagic = 0x46465452;    // "RTFF"
constexpr uint32_t ComplexSpecMagic = 0x46465443; // "CTFF"

// Test switch that Init reads before it asks for plans; specifications already initialised keep
// working while it is set.
std::atomic<bool> planFailure{ false };

enum TPlanKind {
	PK_RealForward,
	PK_RealInverse,
	PK_ComplexForward,
	PK_ComplexInverse,
};

// Plans by kind and size, made under the one planner lock (FFTW's planner is
// not thread-safe; executing a plan is) and kept until the process ends.
class CPlanCache {
public:
	~CPlanCache()
	{
		const std::lock_guard<std::mutex> guard( lock );
		for( const auto& [key, plan] : plans ) {
			fftwf_destroy_plan( plan );
		}
		// FFTW's own tables go with the last plan, also when the module is unloaded.
		fftwf_cleanup();
	}

	// Null when FFTW cannot plan the size.
	fftwf_plan Get( TPlanKind kind, int width, int height )
	{
		// Held through planning as well as the lookup, so two threads asking for the same new size
		// make one plan: the second waits and finds it. Callers use the plan outside the lock,
		// which works because entries stay in place until the destructor.
		const std::lock_guard<std::mutex> guard( lock );
		const auto key = std::make_tuple( static_cast<int>( kind ), width, height );
		if( const auto found = plans.find( key ); found != plans.end() ) {
			return found->second;
		}
		const fftwf_plan plan = Make( kind, width, height );
		// A failed plan is not stored, so the next request for that size tries again.
		if( plan != nullptr ) {
			try {
				plans.emplace( key, plan );
			} catch( const std::bad_alloc& ) {
				// Not kept, it would never be destroyed; the caller sees no plan.
				fftwf_destroy_plan( plan );
				return nullptr;
			}
		}
		return plan;
	}

private:
	std::mutex lock;
	std::map<std::tuple<int, int, int>, fftwf_plan> plans;

	// Planned on arrays of the layout and alignment that the work buffers
	// have (out of place for real transforms, in place for complex ones).
	static fftwf_plan Make( TPlanKind kind, int width, int height )
	{
		const size_t count = static_cast<size_t>( width ) * static_cast<size_t>( height );
		// A real image's spectrum is conjugate symmetric, so FFTW keeps only columns 0 to width /
		// 2: 5 columns for width 8, 1 for width 1.
		const size_t halfCount = static_cast<size_t>( width / 2 + 1 ) * static_cast<size_t>( height );
		fftwf_plan plan = nullptr;
		if( kind == PK_ComplexForward || kind == PK_ComplexInverse ) {
			fftwf_complex* data = fftwf_alloc_complex( count );
			if( data != nullptr ) {
				// FFTW takes the slowest-varying dimension first, hence height before width.
				// Passing data twice plans an in-place transform, so executions must be in place
				// too. FFTW_ESTIMATE plans without touching the arrays, which can stay
				// uninitialised.
				plan = fftwf_plan_dft_2d( height, width, data, data, kind == PK_ComplexForward ? FFTW_FORWARD : FFTW_BACKWARD,
					FFTW_ESTIMATE );
			}
			fftwf_free( data );
			return plan;
		}
		float* real = fftwf_alloc_real( count );
		fftwf_complex* half = fftwf_alloc_complex( halfCount );
		if( real != nullptr && half != nullptr ) {
			plan = kind == PK_RealForward ? fftwf_plan_dft_r2c_2d( height, width, real, half, FFTW_ESTIMATE )
										  : fftwf_plan_dft_c2r_2d( height, width, half, real, FFTW_ESTIMATE );
		}
		// The arrays served planning only, because execution names its own; a plain fftwf_execute
		// on such a plan would touch freed memory. Freeing null does nothing, so one failed
		// allocation needs no branch.
		fftwf_free( real );
		fftwf_free( half );
		return plan;
	}
};

CPlanCache& Plans()
{
	static CPlanCache cache;
	return cache;
}

// What Init writes at the first 64-byte boundary in the caller's memory. The plans are borrowed
// from the cache, so a specification needs no release. Copying its bytes to memory with another
// offset from such a boundary loses it, as readers would look elsewhere.
struct CFFTSpec {
	uint32_t Magic;
	int Width;
	int Height;
	fftwf_plan Forward;
	fftwf_plan Inverse;
};

size_t RoundUp( size_t bytes )
{
	return ( bytes + Alignment - 1 ) / Alignment * Alignment;
}

template<class T>
T* Aligned( const void* buffer )
{
	// Skips up to 63 bytes, 0x1010 becoming 0x1040, which is why the reported sizes include
	// Alignment extra bytes. One pointer gives one address, so Init and the transforms agree on
	// the place.
	const uintptr_t address = reinterpret_cast<uintptr_t>( buffer );
	return reinterpret_cast<T*>( ( address + Alignment - 1 ) / Alignment * Alignment );
}

// The work buffer's layout: for real transforms the real array, then the
// half spectrum (width / 2 + 1 columns); for complex ones the complex array.
size_t RealArrayBytes( int width, int height )
{
	// Rounded up so that the half spectrum behind it starts aligned too. For 8 x 4 floats this is
	// 128 bytes; the 5 x 4 half spectrum takes 160, rounded to 192.
	return RoundUp( static_cast<size_t>( width ) * static_cast<size_t>( height ) * sizeof( float ) );
}

size_t HalfSpectrumBytes( int width, int height )
{
	return RoundUp( static_cast<size_t>( width / 2 + 1 ) * static_cast<size_t>( height ) * sizeof( fftwf_complex ) );
}

size_t ComplexArrayBytes( int width, int height )
{
	return RoundUp( static_cast<size_t>( width ) * static_cast<size_t>( height ) * sizeof( fftwf_complex ) );
}

IppStatus SizeOut( size_t bytes, int* size )
{
	if( bytes > static_cast<size_t>( std::numeric_limits<int>::max() ) ) {
		return ippStsSizeErr;
	}
	*size = static_cast<int>( bytes );
	return ippStsNoErr;
}

IppStatus CheckOrders( int orderX, int orderY, int flag )
{
	if( orderX < 0 || orderX > IppMaxFFTOrder || orderY < 0 || orderY > IppMaxFFTOrder ) {
		return ippStsFftOrderErr;
	}
	// The inverse's division by width * height is built into the transforms, so no other scaling
	// flag can be honoured.
	return flag == IPP_FFT_DIV_INV_BY_N ? ippStsNoErr : ippStsFftFlagErr;
}

IppStatus GetSizes( int orderX, int orderY, int flag, size_t workBytes, int* pSizeSpec, int* pSizeInit, int* pSizeBuf )
{
	if( pSizeSpec == nullptr || pSizeInit == nullptr || pSizeBuf == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( const IppStatus status = CheckOrders( orderX, orderY, flag ); status != ippStsNoErr ) {
		return status;
	}
	*pSizeInit = 0;
	// The initialisation size is 0 because Init needs no scratch memory. The other two sizes carry
	// room for Aligned to skip to a boundary: a real 8 x 4 transform asks for 320 + 64 = 384
	// buffer bytes.
	if( const IppStatus status = SizeOut( sizeof( CFFTSpec ) + Alignment, pSizeSpec ); status != ippStsNoErr ) {
		return status;
	}
	return SizeOut( workBytes + Alignment, pSizeBuf );
}

IppStatus Init( int orderX, int orderY, int flag, void* pSpec, uint32_t magic, TPlanKind forwardKind, TPlanKind inverseKind )
{
	if( pSpec == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( const IppStatus status = CheckOrders( orderX, orderY, flag ); status != ippStsNoErr ) {
		return status;
	}
	CFFTSpec* spec = Aligned<CFFTSpec>( pSpec );
	// Clears the mark before planning can fail, so a specification whose initialisation fails from
	// here on is refused by SpecOf rather than run with stale plans.
	spec->Magic = 0;
	const int width = 1 << orderX;
	const int height = 1 << orderY;
	if( planFailure.load() ) {
		return ippStsMemAllocErr;
	}
	const fftwf_plan forward = Plans().Get( forwardKind, width, height );
	const fftwf_plan inverse = Plans().Get( inverseKind, width, height );
	if( forward == nullptr || inverse == nullptr ) {
		return ippStsMemAllocErr;
	}
	*spec = CFFTSpec{ magic, width, height, forward, inverse };
	return ippStsNoErr;
}

// The specification behind a caller's pointer, or null when it is not one of
// the kind.
const CFFTSpec* SpecOf( const void* pSpec, uint32_t magic )
{
	if( pSpec == nullptr ) {
		return nullptr;
	}
	const CFFTSpec* spec = Aligned<const CFFTSpec>( pSpec );
	// Both kinds share one struct, so the mark is what keeps a real specification out of a complex
	// transform, whose plans and buffer layout differ.
	return spec->Magic == magic ? spec : nullptr;
}

// The specification behind a transform's arguments, or null with the status
// that refuses them: null pointers, a specification of another kind, row
// steps below the rows of sourceElement and destinationElement bytes.
const CFFTSpec* CheckTransform( const void* pSrc, int srcStep, size_t sourceElement, const void* pDst, int dstStep, size_t destinationElement,
	const void* pSpec, uint32_t magic, const void* pBuffer, IppStatus& status )
{
	status = ippStsNoErr;
	if( pSrc == nullptr || pDst == nullptr || pSpec == nullptr || pBuffer == nullptr ) {
		status = ippStsNullPtrErr;
		return nullptr;
	}
	const CFFTSpec* spec = SpecOf( pSpec, magic );
	if( spec == nullptr ) {
		status = ippStsContextMatchErr;
		return nullptr;
	}
	const size_t width = static_cast<size_t>( spec->Width );
	// Steps are in bytes. The sign is tested before the cast, since a negative step would turn
	// into a huge size_t and pass. Real data of width 8 needs steps of at least 32.
	if( srcStep < 0 || dstStep < 0 || static_cast<size_t>( srcStep ) < width * sourceElement ||
		static_cast<size_t>( dstStep ) < width * destinationElement ) {
		status = ippStsStepErr;
		return nullptr;
	}
	return spec;
}

// The real array and the half spectrum in a real transform's work buffer.
struct CRealWork {
	// Real must stay declared before Half: members are initialised in declaration order, and Half
	// is computed from Real.
	float* Real;
	fftwf_complex* Half;

	CRealWork( Ipp8u* buffer, int width, int height ) :
		Real( Aligned<float>( buffer ) ),
		Half( reinterpret_cast<fftwf_complex*>( reinterpret_cast<char*>( Real ) + RealArrayBytes( width, height ) ) )
	{
	}
};

const char* RowOf( const void* base, int step, int y )
{
	// Widened before multiplying, so the offset of a late row in a large image does not overflow
	// int.
	return static_cast<const char*>( base ) + static_cast<ptrdiff_t>( step ) * y;
}

char* RowOf( void* base, int step, int y )
{
	return static_cast<char*>( base ) + static_cast<ptrdiff_t>( step ) * y;
}

void StoreFloat( char* at, float value )
{
	// Row steps need not be multiples of 4, so a float may lie at any address; copying its bytes
	// avoids a misaligned access.
	std::memcpy( at, &value, sizeof( value ) );
}

float LoadFloat( const char* at )
{
	float value;
	std::memcpy( &value, at, sizeof( value ) );
	return value;
}

// Copies height rows of rowBytes between two strided arrays, scaling floats
// by scale unless it is 1.
void CopyRows( const void* source, size_t sourceStep, void* destination, size_t destinationStep, size_t rowBytes, int height,
	float scale )
{
	for( int y = 0; y < height; y++ ) {
		const char* from = static_cast<const char*>( source ) + sourceStep * static_cast<size_t>( y );
		char* to = static_cast<char*>( destination ) + destinationStep * static_cast<size_t>( y );
		// A plain memcpy needs the two sides apart; the callers ensure it by having the work
		// buffer on one side.
		if( scale == 1.0f ) {
			std::memcpy( to, from, rowBytes );
			continue;
		}
		for( size_t i = 0; i < rowBytes; i += sizeof( float ) ) {
			StoreFloat( to + i, LoadFloat( from + i ) * scale );
		}
	}
}

// Packed spectrum access: a pack is height rows of width floats at a step.
class CPackReader {
public:
	CPackReader( const Ipp32f* pack, int step, int width, int height ) : pack( pack ), step( step ), width( width ), height( height ) {}

	// Row y of the spectrum's column 0 (edge 0) or width / 2 (edge 1), any y.
	Ipp32fc Edge( int edge, int y ) const
	{
		// The pack's first column holds spectrum column 0 and its last holds column width / 2: the
		// real part of row 0, then real and imaginary parts of rows 1, 2 and so on, and last the
		// real part of row height / 2. For height 8, k = 2 lies in rows 3 and 4, k = 4 in row 7.
		const int column = edge == 0 ? 0 : width - 1;
		// Rows beyond the middle are not stored, being conjugates of row height - y: for height 8,
		// row 6 reads k = 2 and negates the imaginary part.
		const bool mirrored = y > height / 2;
		const int k = mirrored ? height - y : y;
		Ipp32fc value{ 0, 0 };
		// Rows 0 and height / 2 are their own mirrors, so their imaginary parts are zero and have
		// no place in the pack.
		if( k == 0 ) {
			value.re = At( column, 0 );
		} else if( 2 * k == height ) {
			value.re = At( column, height - 1 );
		} else {
			value.re = At( column, 2 * k - 1 );
			value.im = At( column, 2 * k );
		}
		if( mirrored ) {
			value.im = -value.im;
		}
		return value;
	}
	// Row y, column x of the spectrum, 1 <= x < width / 2.
	Ipp32fc Inner( int x, int y ) const { return Ipp32fc{ At( 2 * x - 1, y ), At( 2 * x, y ) }; }
	const char* Row( int y ) const { return RowOf( pack, step, y ); }

private:
	const Ipp32f* pack;
	int step;
	int width;
	int height;

	float At( int column, int y ) const { return LoadFloat( RowOf( pack, step, y ) + sizeof( float ) * static_cast<size_t>( column ) ); }
};

// Writes the pack of a spectrum whose columns 0 and width / 2 edge( x, y )
// gives for rows 0 to height / 2, and whose columns 1 to width / 2 - 1 of row y
// lie at inner( y ) as consecutive real and imaginary parts.
template<class TEdge, class TInner>
void WritePack( Ipp32f* pack, int step, int width, int height, TEdge&& edge, TInner&& inner )
{
	const auto store = [&]( int column, int y, float v ) {
		StoreFloat( RowOf( pack, step, y ) + sizeof( float ) * static_cast<size_t>( column ), v );
	};
	// With width 1 the first and last columns are the same, so one pass is enough.
	for( int side = 0; side < ( width >= 2 ? 2 : 1 ); side++ ) {
		const int column = side == 0 ? 0 : width - 1;
		const int x = side == 0 ? 0 : width / 2;
		store( column, 0, edge( x, 0 ).re );
		// Fills rows 1 to height - 2 in pairs: for height 8, k = 1 to 3 go to rows 1 to 6. Heights
		// 1 and 2 skip the loop.
		for( int k = 1; 2 * k < height; k++ ) {
			const Ipp32fc v = edge( x, k );
			store( column, 2 * k - 1, v.re );
			store( column, 2 * k, v.im );
		}
		if( height >= 2 ) {
			store( column, height - 1, edge( x, height / 2 ).re );
		}
	}
	// Between the edge columns, pack and spectrum hold the same floats in the same order, so a row
	// is one copy: for width 8, 6 floats from spectrum columns 1 to 3. Width 2 has nothing
	// between.
	if( width >= 4 ) {
		for( int y = 0; y < height; y++ ) {
			std::memcpy( RowOf( pack, step, y ) + sizeof( float ), inner( y ), sizeof( float ) * static_cast<size_t>( width - 2 ) );
		}
	}
}

Ipp32fc Conjugate( Ipp32fc value )
{
	return Ipp32fc{ value.re, -value.im };
}

bool IsPowerOfTwoSize( IppiSize size )
{
	// The bit test clears the lowest set bit, which leaves 0 for a power of two: 8 & 7 is 0, but 6
	// & 5 is 4. Zero would pass it too, hence side >= 1.
	const auto powerOfTwo = []( int side ) { return side >= 1 && side <= ( 1 << IppMaxFFTOrder ) && ( side & ( side - 1 ) ) == 0; };
	return powerOfTwo( size.width ) && powerOfTwo( size.height );
}

// The status of a conversion between the packed and the full spectrum of a size.
IppStatus CheckConversion( const void* pSrc, int srcStep, size_t sourceElement, IppiSize size, const void* pDst, int dstStep,
	size_t destinationElement )
{
	if( pSrc == nullptr || pDst == nullptr ) {
		return ippStsNullPtrErr;
	}
	if( !IsPowerOfTwoSize( size ) ) {
		return ippStsSizeErr;
	}
	const size_t width = static_cast<size_t>( size.width );
	if( srcStep < 0 || dstStep < 0 || static_cast<size_t>( srcStep ) < width * sourceElement || static_cast<size_t>( dstStep ) < width * destinationElement ) {
		return ippStsStepErr;
	}
	return ippStsNoErr;
}

IppStatus ComplexTransform( const Ipp32fc* pSrc, int srcStep, Ipp32fc* pDst, int dstStep, const IppiFFTSpec_C_32fc* pSpec,
	Ipp8u* pBuffer, bool forward )
{
	IppStatus status;
	const CFFTSpec* spec = CheckTransform( pSrc, srcStep, sizeof( Ipp32fc ), pDst, dstStep, sizeof( Ipp32fc ), pSpec, ComplexSpecMagic, pBuffer, status );
	if( spec == nullptr ) {
		return status;
	}
	const size_t rowBytes = static_cast<size_t>( spec->Width ) * sizeof( Ipp32fc );
	fftwf_complex* work = Aligned<fftwf_complex>( pBuffer );
	CopyRows( pSrc, static_cast<size_t>( srcStep ), work, rowBytes, rowBytes, spec->Height, 1.0f );
	fftwf_execute_dft( forward ? spec->Forward : spec->Inverse, work, work );
	// FFTW scales neither direction, so the inverse divides by the number of elements here: 1 / 32
	// for 8 x 4. Both sides are powers of two, so float holds the factor exactly.
	const float scale = forward ? 1.0f : 1.0f / ( static_cast<float>( spec->Width ) * static_cast<float>( spec->Height ) );
	CopyRows( work, rowBytes, pDst, static_cast<size_t>( dstStep ), rowBytes, spec->Height, scale );
	return ippStsNoErr;
}

} // namespace

// The two types only tell callers' pointers apart; the memory behind them holds a CFFTSpec, so its
// size must come from the GetSize functions, not from sizeof.
struct IppiFFTSpec_R_32f {};
struct IppiFFTSpec_C_32fc {};

IppStatus ippiFFTGetSize_R_32f( int orderX, int orderY, int flag, IppHintAlgorithm, int* pSizeSpec, int* pSizeInit, int* pSizeBuf )
{
	// Checked before the shifts, which are undefined for negative or too large counts; a bad order
	// is therefore reported even when an output pointer is null.
	if( orderX < 0 || orderX > IppMaxFFTOrder || orderY < 0 || orderY > IppMaxFFTOrder ) {
		return ippStsFftOrderErr;
	}
	const int width = 1 << orderX;
	const int height = 1 << orderY;
	return GetSizes( orderX, orderY, flag, RealArrayBytes( width, height ) + HalfSpectrumBytes( width, height ), pSizeSpec, pSizeInit,
		pSizeBuf );
}

IppStatus ippiFFTGetSize_C_32fc( int orderX, int orderY, int flag, IppHintAlgorithm, int* pSizeSpec, int* pSizeInit, int* pSizeBuf )
{
	if( orderX < 0 || orderX > IppMaxFFTOrder || orderY < 0 || orderY > IppMaxFFTOrder ) {
		return ippStsFftOrderErr;
	}
	return GetSizes( orderX, orderY, flag, ComplexArrayBytes( 1 << orderX, 1 << orderY ), pSizeSpec, pSizeInit, pSizeBuf );
}

IppStatus ippiFFTInit_R_32f( int orderX, int orderY, int flag, IppHintAlgorithm, IppiFFTSpec_R_32f* pSpec, Ipp8u* )
{
	return Init( orderX, orderY, flag, pSpec, RealSpecMagic, PK_RealForward, PK_RealInverse );
}

IppStatus ippiFFTInit_C_32fc( int orderX, int orderY, int flag, IppHintAlgorithm, IppiFFTSpec_C_32fc* pSpec, Ipp8u* )
{
	return Init( orderX, orderY, flag, pSpec, ComplexSpecMagic, PK_ComplexForward, PK_ComplexInverse );
}

IppStatus ippiFFTFwd_CToC_32fc_C1R( const Ipp32fc* pSrc, int srcStep, Ipp32fc* pDst, int dstStep, const IppiFFTSpec_C_32fc* pSpec,
	Ipp8u* pBuffer )
{
	return ComplexTransform( pSrc, srcStep, pDst, dstStep, pSpec, pBuffer, true );
}

IppStatus ippiFFTInv_CToC_32fc_C1R( const Ipp32fc* pSrc, int srcStep, Ipp32fc* pDst, int dstStep, const IppiFFTSpec_C_32fc* pSpec,
	Ipp8u* pBuffer )
{
	return ComplexTransform( pSrc, srcStep, pDst, dstStep, pSpec, pBuffer, false );
}

IppStatus ippiFFTFwd_RToPack_32f_C1R( const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, const IppiFFTSpec_R_32f* pSpec,
	Ipp8u* pBuffer )
{
	IppStatus status;
	const CFFTSpec* spec = CheckTransform( pSrc, srcStep, sizeof( Ipp32f ), pDst, dstStep, sizeof( Ipp32f ), pSpec, RealSpecMagic, pBuffer, status );
	if( spec == nullptr ) {
		return status;
	}
	const int width = spec->Width;
	const int height = spec->Height;
	const size_t rowBytes = static_cast<size_t>( width ) * sizeof( Ipp32f );
	const CRealWork work( pBuffer, width, height );
	float* real = work.Real;
	fftwf_complex* half = work.Half;
	CopyRows( pSrc, static_cast<size_t>( srcStep ), real, rowBytes, rowBytes, height, 1.0f );
	fftwf_execute_dft_r2c( spec->Forward, real, half );
	const size_t halfWidth = static_cast<size_t>( width / 2 + 1 );
	const auto at = [&]( int x, int y ) { return half + halfWidth * static_cast<size_t>( y ) + static_cast<size_t>( x ); };
	WritePack(
		pDst, dstStep, width, height, [&]( int x, int y ) { return Ipp32fc{ ( *at( x, y ) )[0], ( *at( x, y ) )[1] }; },
		[&]( int y ) { return static_cast<const void*>( at( 1, y ) ); } );
	return ippStsNoErr;
}

IppStatus ippiFFTInv_PackToR_32f_C1R( const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, const IppiFFTSpec_R_32f* pSpec,
	Ipp8u* pBuffer )
{
	IppStatus status;
	const CFFTSpec* spec = CheckTransform( pSrc, srcStep, sizeof( Ipp32f ), pDst, dstStep, sizeof( Ipp32f ), pSpec, RealSpecMagic, pBuffer, status );
	if( spec == nullptr ) {
		return status;
	}
	const int width = spec->Width;
	const int height = spec->Height;
	const size_t rowBytes = static_cast<size_t>( width ) * sizeof( Ipp32f );
	const CRealWork work( pBuffer, width, height );
	float* real = work.Real;
	fftwf_complex* half = work.Half;
	const CPackReader pack( pSrc, srcStep, width, height );
	const int halfWidth = width / 2 + 1;
	// The inverse plan reads columns 0 to width / 2 of every row, so the edge values below the
	// middle, which the pack leaves out, are rebuilt through Edge.
	for( int y = 0; y < height; y++ ) {
		fftwf_complex* row = half + static_cast<size_t>( halfWidth ) * static_cast<size_t>( y );
		const auto store = [row]( int x, Ipp32fc v ) {
			row[x][0] = v.re;
			row[x][1] = v.im;
		};
		store( 0, pack.Edge( 0, y ) );
		if( width >= 2 ) {
			store( width / 2, pack.Edge( 1, y ) );
		}
		if( width >= 4 ) {
			std::memcpy( row + 1, pack.Row( y ) + sizeof( Ipp32f ), sizeof( Ipp32f ) * static_cast<size_t>( width - 2 ) );
		}
	}
	// FFTW's multidimensional c2r transform destroys its input, here only the rebuilt half
	// spectrum in the work buffer and not the caller's pack.
	fftwf_execute_dft_c2r( spec->Inverse, half, real );
	const float scale = 1.0f / ( static_cast<float>( width ) * static_cast<float>( height ) );
	CopyRows( real, rowBytes, pDst, static_cast<size_t>( dstStep ), rowBytes, height, scale );
	return ippStsNoErr;
}

IppStatus ippiPackToCplxExtend_32f32fc_C1R( const Ipp32f* pSrc, int srcStep, IppiSize srcSize, Ipp32fc* pDst, int dstStep )
{
	if( const IppStatus status = CheckConversion( pSrc, srcStep, sizeof( Ipp32f ), srcSize, pDst, dstStep, sizeof( Ipp32fc ) ); status != ippStsNoErr ) {
		return status;
	}
	const int width = srcSize.width;
	const int height = srcSize.height;
	// The pack is read while the result is written, with no work buffer between, so source and
	// destination must not overlap.
	const CPackReader pack( pSrc, srcStep, width, height );
	for( int y = 0; y < height; y++ ) {
		char* row = RowOf( pDst, dstStep, y );
		const auto store = [row]( int x, Ipp32fc v ) { std::memcpy( row + sizeof( Ipp32fc ) * static_cast<size_t>( x ), &v, sizeof( v ) ); };
		store( 0, pack.Edge( 0, y ) );
		if( width >= 2 ) {
			store( width / 2, pack.Edge( 1, y ) );
		}
		// Columns 1 to width / 2 - 1 are the pack's columns 1 to width - 2 as they stand.
		if( width >= 4 ) {
			std::memcpy( row + sizeof( Ipp32fc ), pack.Row( y ) + sizeof( Ipp32f ), sizeof( Ipp32f ) * static_cast<size_t>( width - 2 ) );
		}
		// The remaining columns follow from F(x, y) = conj F(width - x, height - y), the remainder
		// mapping row 0 to itself. For 8 x 4, column 6 of row 1 is the conjugate of column 2 of
		// row 3, floats 3 and 4 of that pack row.
		const int mirrorY = ( height - y ) % height;
		for( int x = width / 2 + 1; x < width; x++ ) {
			store( x, Conjugate( pack.Inner( width - x, mirrorY ) ) );
		}
	}
	return ippStsNoErr;
}

IppStatus ippiCplxExtendToPack_32fc32f_C1R( const Ipp32fc* pSrc, int srcStep, IppiSize srcSize, Ipp32f* pDst, int dstStep )
{
	if( const IppStatus status = CheckConversion( pSrc, srcStep, sizeof( Ipp32fc ), srcSize, pDst, dstStep, sizeof( Ipp32f ) ); status != ippStsNoErr ) {
		return status;
	}
	const int width = srcSize.width;
	const int height = srcSize.height;
	const auto at = [&]( int x, int y ) { return RowOf( pSrc, srcStep, y ) + sizeof( Ipp32fc ) * static_cast<size_t>( x ); };
	// Reads only columns 0 to width / 2, and of the two edge columns only rows 0 to height / 2.
	// The rest is taken to be the conjugate mirror without a check, so a spectrum lacking that
	// symmetry loses data. Source and destination must not overlap here either.
	WritePack(
		pDst, dstStep, width, height,
		[&]( int x, int y ) {
			Ipp32fc v;
			std::memcpy( &v, at( x, y ), sizeof( v ) );
			return v;
		},
		[&]( int y ) { return static_cast<const void*>( at( 1, y ) ); } );
	return ippStsNoErr;
}

namespace Ipp::Testing {

void SetPlanFailure( bool fail )
{
	// Stays in force until called with false; meanwhile Init answers ippStsMemAllocErr to
	// otherwise valid arguments.
	planFailure = fail;
}

} // namespace Ipp::Testing
