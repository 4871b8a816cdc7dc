// The two-dimensional FFT over the kit: a real and a complex specification
// with their work buffers, set up once, and the packed and full spectra
// through which the real transforms reach the caller's full or half spectrum.
#include "image/toolkit/FFTTwoDimensionalViaIPP.h"

#include "image/module/ErrorIds.h"
#include "image/module/Module.h"
#include "image/module/ProcessingServices.h"
#include "platform/ipp/IppFFT.h"

#include "framework/Errors.h"

#include <bit>
#include <cstring>
#include <string>

namespace Image {

namespace {

// One set bit marks a power of two. The lower bound is tested first, so no negative side is cast
// to unsigned. 1 and 1024 pass, 1000 does not.
bool IsSide( int side )
{
	return side >= 1 && side <= CFFTTwoDimensionalViaIPP::MaxSide && std::has_single_bit( static_cast<unsigned>( side ) );
}

// A kit buffer of size bytes; the memory exception when none is left.
uint8_t* AllocateBuffer( size_t size )
{
	// The kit's allocator takes an int, so a larger size would be narrowed by the cast below. The
	// full spectrum at the largest sides, 8192 x 8192 x 8 = 536870912 bytes, still fits.
	if( size > static_cast<size_t>( INT32_MAX ) ) {
		Twk::GenerateMemoryException();
	}
	Ipp8u* buffer = ippsMalloc_8u( static_cast<int>( size ) );
	if( buffer == nullptr ) {
		Twk::GenerateMemoryException();
	}
	return buffer;
}

void CheckInitialized( IppStatus status )
{
	if( status != ippStsNoErr ) {
		Twk::GenerateCheck( ERR_IMAGE_MATH_IPP_NOT_INITIALIZED );
	}
}

void CheckTransform( IppStatus status )
{
	if( status != ippStsNoErr ) {
		Twk::GenerateCheck( ERR_IMAGE_MATH_IPP_INTERNAL_ERROR, Twk::CUnicodeString::FromUtf8( std::to_string( status ) ) );
	}
}

// Steps are signed, and a negative one fails here because the row size is positive. The number of
// rows is not checked, so the caller must supply enough of them.
void CheckArray( const void* array, int step, int rowBytes )
{
	if( array == nullptr || step < rowBytes ) {
		TWK_INTERNAL_ERROR( "an array row step below its row size" );
	}
}

// std::complex<float> is laid out as two adjacent floats, real then imaginary, as Ipp32fc is, so
// arrays go to the kit without a copy.
Ipp32fc* Kit( std::complex<float>* values )
{
	return reinterpret_cast<Ipp32fc*>( values );
}

const Ipp32fc* Kit( const std::complex<float>* values )
{
	return reinterpret_cast<const Ipp32fc*>( values );
}

} // namespace

CFFTTwoDimensionalViaIPP::CFFTTwoDimensionalViaIPP( int width, int height ) : width( width ), height( height )
{
	if( !IsSide( width ) || !IsSide( height ) ) {
		TWK_INTERNAL_ERROR( "FFT sides must be powers of two up to 8192" );
	}
	// The destructor does not run when the constructor throws, so whatever was allocated by then
	// is freed here. Members not reached yet are still null, which ippsFree accepts.
	try {
		Initialize();
	} catch( ... ) {
		FreeBuffers();
		throw;
	}
}

CFFTTwoDimensionalViaIPP::~CFFTTwoDimensionalViaIPP()
{
	FreeBuffers();
}

void CFFTTwoDimensionalViaIPP::Initialize()
{
	{
		const Twk::CPtr<IIppInit> init = CreateObject<IIppInit>( u"Image.IppInit" );
		if( init->Initialize() < 0 ) {
			Twk::GenerateCheck( ERR_IMAGE_MATH_IPP_NOT_INITIALIZED );
		}
	}
	// The kit takes the sides as exponents of two. IsSide let through a single set bit, so the
	// trailing zeros are the exponent: 1024 gives 10, 1 gives 0.
	const int orderX = std::countr_zero( static_cast<unsigned>( width ) );
	const int orderY = std::countr_zero( static_cast<unsigned>( height ) );
	// Each specification: its sizes, its memory, a temporary initialisation
	// buffer when the kit wants one, and the set-up.
	const auto setUp = [&]( auto getSize, auto init, auto*& spec, uint8_t*& specBuffer, uint8_t*& work ) {
		int specSize = 0;
		int initSize = 0;
		int workSize = 0;
		// The flag puts the whole division by width x height on the inverse. The sizes hold for
		// these orders, flag and hint, so init below must get the same ones.
		CheckInitialized( getSize( orderX, orderY, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &specSize, &initSize, &workSize ) );
		// specBuffer and work refer to members, so if a later allocation throws, the constructor's
		// handler still frees them.
		specBuffer = AllocateBuffer( static_cast<size_t>( specSize ) );
		work = AllocateBuffer( static_cast<size_t>( workSize ) );
		// This local buffer has no owner to free it on a throw, so it is allocated last and freed
		// before the status is checked.
		uint8_t* initBuffer = initSize > 0 ? AllocateBuffer( static_cast<size_t>( initSize ) ) : nullptr;
		using TSpec = std::remove_reference_t<decltype( spec )>;
		const IppStatus status = init( orderX, orderY, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, reinterpret_cast<TSpec>( specBuffer ), initBuffer );
		ippsFree( initBuffer );
		CheckInitialized( status );
		// spec is a typed view of specBuffer and owns nothing: FreeBuffers frees the buffer and
		// just clears spec.
		spec = reinterpret_cast<TSpec>( specBuffer );
		TWK_ASSERT( spec != nullptr );
	};
	setUp( ippiFFTGetSize_R_32f, ippiFFTInit_R_32f, realSpec, realSpecBuffer, realWork );
	setUp( ippiFFTGetSize_C_32fc, ippiFFTInit_C_32fc, complexSpec, complexSpecBuffer, complexWork );
	const size_t count = static_cast<size_t>( width ) * static_cast<size_t>( height );
	packed = reinterpret_cast<float*>( AllocateBuffer( count * sizeof( float ) ) );
	full = reinterpret_cast<CComplex*>( AllocateBuffer( count * sizeof( CComplex ) ) );
}

void CFFTTwoDimensionalViaIPP::FreeBuffers() noexcept
{
	ippsFree( realSpecBuffer );
	ippsFree( realWork );
	ippsFree( complexSpecBuffer );
	ippsFree( complexWork );
	ippsFree( packed );
	ippsFree( full );
	realSpecBuffer = realWork = complexSpecBuffer = complexWork = nullptr;
	realSpec = nullptr;
	complexSpec = nullptr;
	packed = nullptr;
	full = nullptr;
}

void CFFTTwoDimensionalViaIPP::ForwardComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep )
{
	CheckArray( source, sourceStep, ComplexRowBytes() );
	CheckArray( destination, destinationStep, ComplexRowBytes() );
	CheckTransform( ippiFFTFwd_CToC_32fc_C1R( Kit( source ), sourceStep, Kit( destination ), destinationStep, complexSpec, complexWork ) );
}

void CFFTTwoDimensionalViaIPP::InverseComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep )
{
	CheckArray( source, sourceStep, ComplexRowBytes() );
	CheckArray( destination, destinationStep, ComplexRowBytes() );
	CheckTransform( ippiFFTInv_CToC_32fc_C1R( Kit( source ), sourceStep, Kit( destination ), destinationStep, complexSpec, complexWork ) );
}

void CFFTTwoDimensionalViaIPP::ForwardReal( const float* source, int sourceStep, CComplex* destination, int destinationStep )
{
	CheckArray( source, sourceStep, RealRowBytes() );
	CheckArray( destination, destinationStep, ComplexRowBytes() );
	// The kit's real transform yields the packed form, which the next call expands to full complex
	// rows, adding the conjugate values. Both steps must use the same tight row size for packed.
	CheckTransform( ippiFFTFwd_RToPack_32f_C1R( source, sourceStep, packed, RealRowBytes(), realSpec, realWork ) );
	CheckTransform( ippiPackToCplxExtend_32f32fc_C1R( packed, RealRowBytes(), IppiSize{ width, height }, Kit( destination ), destinationStep ) );
}

void CFFTTwoDimensionalViaIPP::ForwardRealHalf( const float* source, int sourceStep, CComplex* destination, int destinationStep )
{
	CheckArray( source, sourceStep, RealRowBytes() );
	CheckArray( destination, destinationStep, ComplexRowBytes() );
	// The whole spectrum goes to the shared array first, so the destination needs room for height
	// / 2 + 1 rows only: 513 for a height of 1024.
	ForwardReal( source, sourceStep, full, ComplexRowBytes() );
	const size_t rowBytes = static_cast<size_t>( ComplexRowBytes() );
	for( int y = 0; y <= height / 2; y++ ) {
		// The destination step counts bytes, hence the char pointer, while full is indexed in
		// complex values and has no gaps between rows.
		std::memcpy( reinterpret_cast<char*>( destination ) + static_cast<ptrdiff_t>( destinationStep ) * y, full + static_cast<size_t>( width ) * y,
			rowBytes );
	}
}

void CFFTTwoDimensionalViaIPP::InverseReal( const CComplex* source, int sourceStep, float* destination, int destinationStep )
{
	CheckArray( source, sourceStep, ComplexRowBytes() );
	CheckArray( destination, destinationStep, RealRowBytes() );
	CheckTransform( ippiCplxExtendToPack_32fc32f_C1R( Kit( source ), sourceStep, IppiSize{ width, height }, packed, RealRowBytes() ) );
	CheckTransform( ippiFFTInv_PackToR_32f_C1R( packed, RealRowBytes(), destination, destinationStep, realSpec, realWork ) );
}

void CFFTTwoDimensionalViaIPP::InverseRealHalf( const CComplex* source, int sourceStep, float* destination, int destinationStep )
{
	CheckArray( source, sourceStep, ComplexRowBytes() );
	CheckArray( destination, destinationStep, RealRowBytes() );
	const auto sourceRow = [&]( int y ) {
		return reinterpret_cast<const CComplex*>( reinterpret_cast<const char*>( source ) + static_cast<ptrdiff_t>( sourceStep ) * y );
	};
	const auto fullRow = [&]( int y ) { return full + static_cast<size_t>( width ) * static_cast<size_t>( y ); };
	const size_t rowBytes = static_cast<size_t>( ComplexRowBytes() );
	// Rows 0 and height / 2 are their own mirror rows, so they are copied and left out of the
	// loop. With height 1 both copies are row 0; with height 2 the loop does not run.
	std::memcpy( fullRow( 0 ), sourceRow( 0 ), rowBytes );
	std::memcpy( fullRow( height / 2 ), sourceRow( height / 2 ), rowBytes );
	// Rows below the middle are the conjugates of the rows above it, columns mirrored.
	for( int y = 1; y < height / 2; y++ ) {
		const CComplex* row = sourceRow( y );
		std::memcpy( fullRow( y ), row, rowBytes );
		CComplex* mirror = fullRow( height - y );
		// Column 0 mirrors onto itself. The formula of the loop below would read row[width], one
		// past the row.
		mirror[0] = std::conj( row[0] );
		for( int x = 1; x < width; x++ ) {
			// With width 8 and height 8, y = 3 and x = 2 fill row 5, column 2 from row 3, column
			// 6.
			mirror[x] = std::conj( row[width - x] );
		}
	}
	// InverseReal reads full and writes packed as its intermediate, so passing the shared array as
	// the source does not clash.
	InverseReal( full, ComplexRowBytes(), destination, destinationStep );
}

} // namespace Image
