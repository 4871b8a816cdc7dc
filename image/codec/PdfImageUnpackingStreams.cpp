// The decoding streams of PDF colour spaces.
#include "image/codec/PdfImageUnpackingStreams.h"

#include "image/color/ColorManagementSystemHelper.h"
#include "image/module/ErrorIds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Image {

// Samples are copied from the source straight into uint16_t arrays with no byte swap. The bytes 00
// 80 mean 32768 here; on a big-endian machine they would be read as 128.
static_assert( std::endian::native == std::endian::little, "16-bit samples are read as they lie in memory" );

namespace {

using namespace ColorManagement;

// The largest piece handed to the source at once, so that no byte count overflows.
constexpr int64_t MaxPiece = int64_t{ 1 } << 30;

// 255 - the BT.601 luma of blue, green, red in 15-bit fixed point.
inline uint8_t InvertedLuma( const CRGBColor& color )
{
	// The weights add up to 32768, so white gives 255 and black 0 before the complement, and 16384
	// rounds to nearest. Gray output is therefore inverted: white is 0, black is 255, and pure red
	// has luma 76 and gives 179.
	return static_cast<uint8_t>( ~( ( color.Blue * 3735 + color.Green * 19235 + color.Red * 9798 + 16384 ) >> 15 ) );
}

// Scales a sample's full range to 0..255 and cuts off the fraction: a 16-bit 32768 gives 127.5 and
// so 127, while 65535 gives 255.
template<class TSample>
inline uint8_t ToByte( TSample sample )
{
	constexpr double maximum = static_cast<double>( std::numeric_limits<TSample>::max() );
	return static_cast<uint8_t>( static_cast<double>( sample ) / maximum * 255.0 );
}

// Both arguments must be at most 255, or the unsigned subtractions wrap; InkByte sees to that for
// 16-bit inks. Ink 128 under black 64 gives 127 * 191 / 255 = 95.
inline uint8_t CmykChannel( uint32_t ink, uint32_t black )
{
	return static_cast<uint8_t>( ( 255 - ink ) * ( 255 - black ) / 255 );
}

// 16-bit inks to 8 bits for the formula: s x 255 / 65535, rounded down.
template<class TSample>
inline uint32_t InkByte( TSample sample )
{
	if constexpr( sizeof( TSample ) == 1 ) {
		return sample;
	} else {
		return static_cast<uint32_t>( sample ) * 255 / 65535;
	}
}

// The count of a request as output pixels; an internal error unless whole.
inline int WholePixels( int count, int pixelSize )
{
	// Callers count output elements, not pixels, so a request that splits a pixel is a programming
	// error, unlike data that end inside one, which checkDelivered reports as a bad file.
	TWK_ASSERT( count >= 0 && count % pixelSize == 0 );
	return count / pixelSize;
}

// The helper's XYZ of A = (value / 255) ^ gamma times the white point.
inline void CalGrayXyz( double a, const double white[3], double gamma, double* xyz )
{
	const double t = std::pow( a, gamma );
	xyz[0] = t * white[0];
	xyz[1] = t * white[1];
	xyz[2] = t * white[2];
}

// Clamps a palette to the 256 entries an index byte reaches; an empty one is
// refused.
template<class TEntry>
std::vector<TEntry> PaletteTable( const Twk::CArray<TEntry>& palette )
{
	return std::vector<TEntry>( palette.begin(), palette.begin() + static_cast<ptrdiff_t>( std::min<size_t>( palette.size(), 256 ) ) );
}

} // namespace

// CPdfDecodingStream

CPdfDecodingStream::CPdfDecodingStream( CReadImageStream* source ) : source( source )
{
	TWK_ASSERT( source != nullptr );
}

void CPdfDecodingStream::Reset()
{
	source->Reset();
}

Twk::CUnicodeString CPdfDecodingStream::GetName()
{
	return source->GetName();
}

// Tells how many of the source's units form one element of elementSize bytes. For 16-bit samples a
// byte source needs 2 units each, and a source that already counts 16-bit samples needs 1.
int CPdfDecodingStream::sourceUnitsPerElement( int elementSize ) const
{
	const int unit = source->GetElementSize();
	if( unit < 1 || elementSize % unit != 0 ) {
		TWK_INTERNAL_ERROR( "the source's elements do not make up this stream's samples" );
	}
	return elementSize / unit;
}

// Fills buffer with up to count elements of elementSize bytes and answers how many are complete.
// The count comes in 64 bits so that a product such as pixels * 4 reaches the range check before
// it can overflow.
int CPdfDecodingStream::readElements( void* buffer, int64_t count, int elementSize )
{
	TWK_ASSERT( count >= 0 && count <= std::numeric_limits<int>::max() );
	const int perElement = sourceUnitsPerElement( elementSize );
	const int unit = elementSize / perElement;
	const int64_t wanted = count * perElement;
	uint8_t* const bytes = static_cast<uint8_t*>( buffer );
	int64_t total = 0;
	while( total < wanted ) {
		// The source counts in its own units, so the byte limit is divided by the unit's size.
		const int piece = static_cast<int>( std::min( wanted - total, MaxPiece / unit ) );
		const int delivered = source->Read( bytes + total * unit, piece );
		TWK_ASSERT( delivered >= 0 && delivered <= piece );
		total += delivered;
		if( delivered < piece ) {
			break;
		}
	}
	// A trailing part of an element is dropped: 5 bytes delivered for 16-bit samples count as 2.
	return static_cast<int>( total / perElement );
}

// Works like readElements but without a buffer, and answers in 64 bits: four-ink callers convert
// the result to output elements first and narrow it only then.
int64_t CPdfDecodingStream::skipElements( int64_t count, int elementSize )
{
	TWK_ASSERT( count >= 0 );
	const int perElement = sourceUnitsPerElement( elementSize );
	const int unit = elementSize / perElement;
	const int64_t wanted = count * perElement;
	int64_t total = 0;
	while( total < wanted ) {
		const int piece = static_cast<int>( std::min( wanted - total, MaxPiece / unit ) );
		const int skipped = source->Skip( piece );
		TWK_ASSERT( skipped >= 0 && skipped <= piece );
		total += skipped;
		if( skipped < piece ) {
			break;
		}
	}
	return total / perElement;
}

// Called with the samples actually delivered: 7 samples of a three-component image mean that the
// data stop inside a pixel. A count of 0 passes, as the plain end of the data.
void CPdfDecodingStream::checkDelivered( int n, int pixelSize )
{
	if( n % pixelSize != 0 ) {
		raiseInvalidFile();
	}
}

void CPdfDecodingStream::raiseInvalidFile()
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_FILE, source->GetName() );
}

// CStreamColorTransform

CStreamColorTransform::CStreamColorTransform() : helper( GetColorManagementSystemHelper() )
{
}

// Releases the transform before the profiles it was made from. An exception must not leave a
// destructor, so a failing release is reported instead of passed on.
CStreamColorTransform::~CStreamColorTransform()
{
	if( !helper->IsAvailable() ) {
		return;
	}
	try {
		helper->ReleaseColorTransform( transform );
		for( void* profile : profiles ) {
			helper->ReleaseProfile( profile );
		}
	} catch( const std::exception& e ) {
		Twk::ReportFault( __FILE__, __LINE__, e.what() );
	}
}

bool CStreamColorTransform::IsHelperAvailable() const
{
	return helper->IsAvailable();
}

// Takes over a profile to be released with this object and hands the same pointer back, so that a
// creating call can be wrapped in place. Null passes through unrecorded, and callers test for it.
void* CStreamColorTransform::Own( void* profile )
{
	if( profile != nullptr ) {
		try {
			profiles.push_back( profile );
		} catch( ... ) {
			// Not kept, it would never be released.
			helper->ReleaseProfile( profile );
			throw;
		}
	}
	return profile;
}

void CStreamColorTransform::MakeToRGB( void* sourceProfile, uint32_t sourceFormat )
{
	// One object holds one transform; a second call would overwrite the pointer and lose the
	// first.
	TWK_ASSERT( helper->IsAvailable() && transform == nullptr );
	void* const rgb = Own( helper->CreateRGBProfile() );
	// Without an RGB profile the transform stays null and nothing is raised here. Each stream
	// decides later: DeviceCMYK falls back to its formula, the others fail in Required.
	if( rgb != nullptr ) {
		transform = helper->CreateColorTransform( sourceProfile, sourceFormat, rgb, SF_Bgr8 );
	}
}

// Prepares the transform that the CalGray, CalRGB and Lab streams feed with three doubles of XYZ
// per pixel. With no helper it returns quietly, so such a stream can still be built and skipped
// through.
void CStreamColorTransform::MakeXyzToRGB()
{
	if( !helper->IsAvailable() ) {
		return;
	}
	void* const xyz = Own( helper->CreateLabProfile() );
	if( xyz != nullptr ) {
		MakeToRGB( xyz, SF_XyzDouble );
	}
}

// Called by Read rather than by constructors, so a missing colour component is an error only once
// pixels are really wanted.
IColorTransform& CStreamColorTransform::Required() const
{
	if( transform == nullptr ) {
		Twk::GenerateCheck( ERR_IMAGE_COMPONENT_NOT_AVAILABLE, u"Vessmar.CMS" );
	}
	return *transform;
}

// Decode arrays

template<class TSample, int Components, bool Scaled>
CDecodeArrayStream<TSample, Components, Scaled>::CDecodeArrayStream( CReadImageStream* source, const CDecodePair* decode ) :
	CPdfDecodingStream( source )
{
	TWK_ASSERT( decode != nullptr );
	for( int i = 0; i < Components; i++ ) {
		minimum[i] = decode[i].Min;
		// Maps sample 0 to Min and MaxSample to Max. A reversed pair with Min 1 and Max 0 gives a
		// negative scale and inverts the samples.
		scale[i] = ( decode[i].Max - decode[i].Min ) / MaxSample;
	}
}

// Applies each component's pair to its own samples. The scaled form answers samples of the input's
// width, clamped to 0..1 and stretched back to MaxSample; the other form answers unclamped floats,
// so its buffer must hold count floats.
template<class TSample, int Components, bool Scaled>
int CDecodeArrayStream<TSample, Components, Scaled>::Read( void* buffer, int count )
{
	WholePixels( count, Components );
	TSample* input = nullptr;
	if constexpr( Scaled ) {
		// The output is as wide as the input: decoded in place.
		input = static_cast<TSample*>( buffer );
	} else {
		// Floats are wider than the samples, so decoding in place would overwrite input not yet
		// read.
		samples.resize( static_cast<size_t>( count ) );
		input = samples.data();
	}
	const int n = readElements( input, count, sizeof( TSample ) );
	checkDelivered( n, Components );
	TOutput* const output = static_cast<TOutput*>( buffer );
	for( int k = 0; k < n; k += Components ) {
		for( int c = 0; c < Components; c++ ) {
			const double v = static_cast<double>( input[k + c] ) * scale[c] + minimum[c];
			if constexpr( Scaled ) {
				// NaN fails the first test and ends as 0.
				const double clamped = v > 0.0 ? std::min( v, 1.0 ) : 0.0;
				// With the reversed pair 1, 0, sample 0 gives v = 1.0 and is stored as MaxSample.
				output[k + c] = static_cast<TSample>( clamped * MaxSample );
			} else {
				output[k + c] = static_cast<float>( v );
			}
		}
	}
	return n;
}

template<class TSample, int Components, bool Scaled>
int CDecodeArrayStream<TSample, Components, Scaled>::Skip( int count )
{
	WholePixels( count, Components );
	return static_cast<int>( skipElements( count, sizeof( TSample ) ) );
}

// The member functions are defined in this source file, so other files can link only to the
// combinations instantiated here; a new sample type or component count needs its own line.
template class CDecodeArrayStream<uint8_t, 1, true>;
template class CDecodeArrayStream<uint8_t, 3, true>;
template class CDecodeArrayStream<uint8_t, 4, true>;
template class CDecodeArrayStream<uint8_t, 1, false>;
template class CDecodeArrayStream<uint8_t, 3, false>;
template class CDecodeArrayStream<uint8_t, 4, false>;
template class CDecodeArrayStream<uint16_t, 1, true>;
template class CDecodeArrayStream<uint16_t, 3, true>;
template class CDecodeArrayStream<uint16_t, 4, true>;
template class CDecodeArrayStream<uint16_t, 1, false>;
template class CDecodeArrayStream<uint16_t, 3, false>;
template class CDecodeArrayStream<uint16_t, 4, false>;

// DeviceGray

template<class TSample>
CDeviceGrayImageDecodingStream<TSample>::CDeviceGrayImageDecodingStream( CReadImageStream* source ) : CPdfDecodingStream( source )
{
}

// Answers inverted gray, one byte per sample, in the same polarity as InvertedLuma: a 16-bit 32768
// becomes 127 and is stored as 128.
template<class TSample>
int CDeviceGrayImageDecodingStream<TSample>::Read( void* buffer, int count )
{
	WholePixels( count, 1 );
	uint8_t* const output = static_cast<uint8_t*>( buffer );
	if constexpr( sizeof( TSample ) == 1 ) {
		// Input and output are both one byte per pixel, so the caller's buffer serves for both.
		const int n = readElements( output, count, 1 );
		for( int k = 0; k < n; k++ ) {
			output[k] = static_cast<uint8_t>( ~ToByte( output[k] ) );
		}
		return n;
	} else {
		samples.resize( static_cast<size_t>( count ) );
		const int n = readElements( samples.data(), count, sizeof( TSample ) );
		for( int k = 0; k < n; k++ ) {
			output[k] = static_cast<uint8_t>( ~ToByte( samples[k] ) );
		}
		return n;
	}
}

template<class TSample>
int CDeviceGrayImageDecodingStream<TSample>::Skip( int count )
{
	return static_cast<int>( skipElements( count, sizeof( TSample ) ) );
}

template class CDeviceGrayImageDecodingStream<uint8_t>;
template class CDeviceGrayImageDecodingStream<uint16_t>;

// DeviceRGB

template<class TSample>
CDeviceRGBImageDecodingStream<TSample>::CDeviceRGBImageDecodingStream( CReadImageStream* source ) : CPdfDecodingStream( source )
{
}

// Turns red, green, blue samples into bytes in the order blue, green, red. The separate sample
// buffer is needed even for 8 bits: in place, blue would overwrite red before red is read.
template<class TSample>
int CDeviceRGBImageDecodingStream<TSample>::Read( void* buffer, int count )
{
	WholePixels( count, 3 );
	samples.resize( static_cast<size_t>( count ) );
	const int n = readElements( samples.data(), count, sizeof( TSample ) );
	checkDelivered( n, 3 );
	uint8_t* const output = static_cast<uint8_t*>( buffer );
	for( int k = 0; k < n; k += 3 ) {
		output[k] = ToByte( samples[k + 2] );
		output[k + 1] = ToByte( samples[k + 1] );
		output[k + 2] = ToByte( samples[k] );
	}
	return n;
}

template<class TSample>
int CDeviceRGBImageDecodingStream<TSample>::Skip( int count )
{
	WholePixels( count, 3 );
	return static_cast<int>( skipElements( count, sizeof( TSample ) ) );
}

template class CDeviceRGBImageDecodingStream<uint8_t>;
template class CDeviceRGBImageDecodingStream<uint16_t>;

// DeviceCMYK

template<class TSample>
CDeviceCMYKImageDecodingStream<TSample>::CDeviceCMYKImageDecodingStream( CReadImageStream* source ) : CPdfDecodingStream( source )
{
	if( color.IsHelperAvailable() ) {
		// A missing default profile gives the built-in table's transform.
		color.MakeToRGB( color.Own( color.Helper().GetDefaultCMYKProfile() ), SF_CmykFloatPercent );
	}
}

// The request counts output bytes, three per pixel, while the source holds four inks per pixel: a
// count of 300 reads 400 samples. The answer is converted back to output bytes.
template<class TSample>
int CDeviceCMYKImageDecodingStream<TSample>::Read( void* buffer, int count )
{
	const int pixels = WholePixels( count, 3 );
	samples.resize( static_cast<size_t>( pixels ) * 4 );
	const int n = readElements( samples.data(), int64_t{ pixels } * 4, sizeof( TSample ) );
	checkDelivered( n, 4 );
	const int q = n / 4;
	uint8_t* const output = static_cast<uint8_t*>( buffer );
	if( IColorTransform* transform = color.Get(); transform != nullptr ) {
		percent.resize( static_cast<size_t>( n ) );
		for( int k = 0; k < n; k++ ) {
			// The transform was made for inks as float percentages, so a full sample becomes 100.
			percent[k] = static_cast<float>( static_cast<double>( samples[k] ) * 100.0 / std::numeric_limits<TSample>::max() );
		}
		transform->Transform( percent.data(), output, q );
		return 3 * q;
	}
	// Formula used when there is no transform. Each ink takes away its opposite colour, so the
	// third ink gives the blue byte, which is stored first: inks 0, 255, 255, 0 give blue 0, green
	// 0, red 255.
	for( int p = 0; p < q; p++ ) {
		const TSample* ink = samples.data() + 4 * p;
		const uint32_t black = InkByte( ink[3] );
		output[3 * p] = CmykChannel( InkByte( ink[2] ), black );
		output[3 * p + 1] = CmykChannel( InkByte( ink[1] ), black );
		output[3 * p + 2] = CmykChannel( InkByte( ink[0] ), black );
	}
	return 3 * q;
}

template<class TSample>
int CDeviceCMYKImageDecodingStream<TSample>::Skip( int count )
{
	const int pixels = WholePixels( count, 3 );
	// Dividing before multiplying counts whole pixels only: 400 samples passed over answer 300,
	// and 7 answer 3.
	return static_cast<int>( skipElements( int64_t{ pixels } * 4, sizeof( TSample ) ) / 4 * 3 );
}

template class CDeviceCMYKImageDecodingStream<uint8_t>;
template class CDeviceCMYKImageDecodingStream<uint16_t>;

// CalGray

template<class TSample>
CCalGrayImageDecodingStream<TSample>::CCalGrayImageDecodingStream( CReadImageStream* source, const double whitePoint[3],
	double gamma ) :
	CPdfDecodingStream( source ),
	white{ whitePoint[0], whitePoint[1], whitePoint[2] },
	gamma( gamma )
{
	color.MakeXyzToRGB();
}

// Goes from sample to XYZ, from XYZ to RGB through the transform, and from RGB to inverted luma,
// so that calibrated gray comes out in the same form as DeviceGray.
template<class TSample>
int CCalGrayImageDecodingStream<TSample>::Read( void* buffer, int count )
{
	WholePixels( count, 1 );
	// Checked ahead of Required, so that an empty request succeeds even without the colour
	// component.
	if( count == 0 ) {
		return 0;
	}
	// Fetched before the source is touched, so a missing component consumes no data.
	IColorTransform& transform = color.Required();
	samples.resize( static_cast<size_t>( count ) );
	const int n = readElements( samples.data(), count, sizeof( TSample ) );
	xyz.resize( static_cast<size_t>( n ) * 3 );
	for( int k = 0; k < n; k++ ) {
		CalGrayXyz( static_cast<double>( samples[k] ) / std::numeric_limits<TSample>::max(), white, gamma, xyz.data() + 3 * k );
	}
	rgb.resize( static_cast<size_t>( n ) );
	transform.Transform( xyz.data(), rgb.data(), n );
	uint8_t* const output = static_cast<uint8_t*>( buffer );
	for( int k = 0; k < n; k++ ) {
		output[k] = InvertedLuma( rgb[k] );
	}
	return n;
}

template<class TSample>
int CCalGrayImageDecodingStream<TSample>::Skip( int count )
{
	return static_cast<int>( skipElements( count, sizeof( TSample ) ) );
}

template class CCalGrayImageDecodingStream<uint8_t>;
template class CCalGrayImageDecodingStream<uint16_t>;

// CalRGB

namespace {

// A matrix row that sums to 0 (or to no number) would be divided by.
bool IsUsableCalibration( const CCalRGBCalibration& calibration )
{
	// Each row is tested by its sum: 1, -1, 0 is refused although its entries are ordinary
	// numbers, and a NaN or infinite entry makes the sum fail isfinite.
	for( int row = 0; row < 3; row++ ) {
		const double* m = calibration.Matrix + 3 * row;
		const double sum = m[0] + m[1] + m[2];
		if( sum == 0 || !std::isfinite( sum ) ) {
			return false;
		}
	}
	return true;
}

} // namespace

template<class TSample>
CCalRGBImageDecodingStream<TSample>::CCalRGBImageDecodingStream( CReadImageStream* source, const CCalRGBCalibration& calibration ) :
	CPdfDecodingStream( source ),
	calibration( calibration )
{
	// Refused at construction, before any pixel is converted, and whether or not the colour
	// component is present.
	if( !IsUsableCalibration( calibration ) ) {
		raiseInvalidFile();
	}
	color.MakeXyzToRGB();
}

template<class TSample>
int CCalRGBImageDecodingStream<TSample>::Read( void* buffer, int count )
{
	WholePixels( count, 3 );
	if( count == 0 ) {
		return 0;
	}
	IColorTransform& transform = color.Required();
	samples.resize( static_cast<size_t>( count ) );
	const int n = readElements( samples.data(), count, sizeof( TSample ) );
	checkDelivered( n, 3 );
	xyz.resize( static_cast<size_t>( n ) );
	constexpr double maximum = std::numeric_limits<TSample>::max();
	for( int k = 0; k < n; k += 3 ) {
		// Samples are scaled to 0..1 and passed in their stored order, red, green, blue. The
		// blue-first order of the output comes from the transform's target format.
		ColorConversion::CalRGBToXYZ( calibration, samples[k] / maximum, samples[k + 1] / maximum, samples[k + 2] / maximum, xyz[k],
			xyz[k + 1], xyz[k + 2] );
	}
	transform.Transform( xyz.data(), buffer, n / 3 );
	return n;
}

template<class TSample>
int CCalRGBImageDecodingStream<TSample>::Skip( int count )
{
	WholePixels( count, 3 );
	return static_cast<int>( skipElements( count, sizeof( TSample ) ) );
}

template class CCalRGBImageDecodingStream<uint8_t>;
template class CCalRGBImageDecodingStream<uint16_t>;

// Lab

CLabImageDecodingStream::CLabImageDecodingStream( CReadImageStream* source, const double whitePoint[3] ) :
	CPdfDecodingStream( source ),
	white{ whitePoint[0], whitePoint[1], whitePoint[2] }
{
	color.MakeXyzToRGB();
}

// Three Lab values make three output bytes, so the delivered count is also the answer and needs no
// conversion.
int CLabImageDecodingStream::Read( void* buffer, int count )
{
	if( count == 0 ) {
		return 0;
	}
	IColorTransform& transform = color.Required();
	WholePixels( count, 3 );
	lab.resize( static_cast<size_t>( count ) );
	const int n = readElements( lab.data(), count, sizeof( double ) );
	checkDelivered( n, 3 );
	xyz.resize( static_cast<size_t>( n ) );
	for( int k = 0; k < n; k += 3 ) {
		ColorConversion::LabToXYZ( white, lab[k], lab[k + 1], lab[k + 2], xyz[k], xyz[k + 1], xyz[k + 2] );
	}
	transform.Transform( xyz.data(), buffer, n / 3 );
	return n;
}

int CLabImageDecodingStream::Skip( int count )
{
	WholePixels( count, 3 );
	return static_cast<int>( skipElements( count, sizeof( double ) ) );
}

// ICC-based

CICCBasedImageDecodingStream::CICCBasedImageDecodingStream( CReadImageStream* source, uint32_t components, const void* profile,
	size_t profileSize ) :
	CPdfDecodingStream( source ),
	components( components )
{
	// Without the helper the profile is not examined at all; the first Read that asks for pixels
	// then raises the missing-component error.
	if( !color.IsHelperAvailable() ) {
		return;
	}
	// The format must match what Read hands over: single bytes, byte triples, or four floats per
	// pixel.
	uint32_t format = 0;
	switch( components ) {
		case 1:
			format = SF_Gray8;
			break;
		case 3:
			format = SF_Bytes3;
			break;
		case 4:
			format = SF_CmykFloatPercent;
			break;
		default:
			TWK_INTERNAL_ERROR( "ICC-based colour spaces have 1, 3 or 4 components" );
	}
	// Owned at once, so that the profile is also released when one of the checks below raises.
	void* const embedded = color.Own( profile != nullptr && profileSize > 0 ? color.Helper().OpenEmbeddedProfile( profile, profileSize ) : nullptr );
	if( embedded == nullptr ) {
		raiseInvalidFile();
	}
	color.MakeToRGB( embedded, format );
	// A profile whose space does not fit the components joins nothing.
	if( color.Get() != nullptr && !color.Get()->IsValid() ) {
		raiseInvalidFile();
	}
}

int CICCBasedImageDecodingStream::Read( void* buffer, int count )
{
	if( count == 0 ) {
		return 0;
	}
	IColorTransform& transform = color.Required();
	switch( components ) {
		case 1: {
			WholePixels( count, 1 );
			uint8_t* const output = static_cast<uint8_t*>( buffer );
			// The caller's buffer first holds the gray samples and then, after the detour through
			// rgb, their inverted luma; both take one byte per pixel.
			const int n = readElements( output, count, 1 );
			rgb.resize( static_cast<size_t>( n ) );
			transform.Transform( output, rgb.data(), n );
			for( int k = 0; k < n; k++ ) {
				output[k] = InvertedLuma( rgb[k] );
			}
			return n;
		}
		case 3: {
			WholePixels( count, 3 );
			bytes.resize( static_cast<size_t>( count ) );
			const int n = readElements( bytes.data(), count, 1 );
			checkDelivered( n, 3 );
			transform.Transform( bytes.data(), buffer, n / 3 );
			return n;
		}
		default: {
			const int pixels = WholePixels( count, 3 );
			floats.resize( static_cast<size_t>( pixels ) * 4 );
			const int n = readElements( floats.data(), int64_t{ pixels } * 4, sizeof( float ) );
			checkDelivered( n, 4 );
			// A transform with a floating-point source wants percentages, so ink 0.25 is passed as
			// 25; for other transforms the floats stay as delivered.
			if( transform.HasFloatingPointSource() ) {
				for( int k = 0; k < n; k++ ) {
					floats[k] = static_cast<float>( static_cast<double>( floats[k] ) * 100.0 );
				}
			}
			transform.Transform( floats.data(), buffer, n / 4 );
			return n / 4 * 3;
		}
	}
}

int CICCBasedImageDecodingStream::Skip( int count )
{
	// With 1 or 3 components each output byte stands for one source byte. Four components need the
	// conversion between inks and output bytes below.
	if( components != 4 ) {
		WholePixels( count, components == 3 ? 3 : 1 );
		return static_cast<int>( skipElements( count, 1 ) );
	}
	const int pixels = WholePixels( count, 3 );
	return static_cast<int>( skipElements( int64_t{ pixels } * 4, sizeof( float ) ) / 4 * 3 );
}

// Indexed

CIndexedDecodingStream::CIndexedDecodingStream( CReadImageStream* source, size_t paletteSize ) : CPdfDecodingStream( source )
{
	// The lookups clamp to the table's last entry, and with no entries size - 1 would wrap around.
	// As a base constructor this runs before the derived class builds its table.
	if( paletteSize == 0 ) {
		raiseInvalidFile();
	}
}

// Replaces index bytes by table entries in place. Indices past the end take the last entry: in a
// table of 16, index 200 gives entry 15. Expanding the table first spares the loop over the pixels
// that test.
void CIndexedDecodingStream::mapBytes( uint8_t* data, int count, const std::vector<uint8_t>& table )
{
	// A full table of 256 entries: every index byte reaches one.
	uint8_t full[256];
	const size_t size = table.size();
	for( size_t i = 0; i < 256; i++ ) {
		full[i] = table[std::min( i, size - 1 )];
	}
	for( int k = 0; k < count; k++ ) {
		data[k] = full[data[k]];
	}
}

// Serves entries wider than an index byte, hence the separate index buffer. It answers pixels,
// which callers multiply by the output elements per pixel; the table must not be empty.
template<class TEntry>
int CIndexedDecodingStream::readEntries( void* buffer, int pixels, const std::vector<TEntry>& table )
{
	indices.resize( static_cast<size_t>( pixels ) );
	const int n = readElements( indices.data(), pixels, 1 );
	TEntry* const output = static_cast<TEntry*>( buffer );
	const size_t last = table.size() - 1;
	for( int k = 0; k < n; k++ ) {
		output[k] = table[std::min<size_t>( indices[k], last )];
	}
	return n;
}

CIndexedDeviceGrayImageDecodingStream::CIndexedDeviceGrayImageDecodingStream( CReadImageStream* source,
	const Twk::CArray<uint8_t>& palette ) :
	CIndexedDecodingStream( source, palette.size() ),
	table( PaletteTable( palette ) )
{
	// Inverted once here, so that Read only has to look entries up and still answers the polarity
	// of the DeviceGray stream.
	for( uint8_t& entry : table ) {
		entry = static_cast<uint8_t>( ~entry );
	}
}

int CIndexedDeviceGrayImageDecodingStream::Read( void* buffer, int count )
{
	WholePixels( count, 1 );
	const int n = readElements( buffer, count, 1 );
	mapBytes( static_cast<uint8_t*>( buffer ), n, table );
	return n;
}

int CIndexedDeviceGrayImageDecodingStream::Skip( int count )
{
	return static_cast<int>( skipElements( count, 1 ) );
}

CIndexedDeviceRGBImageDecodingStream::CIndexedDeviceRGBImageDecodingStream( CReadImageStream* source,
	const Twk::CArray<CRGBColor>& palette ) :
	CIndexedDecodingStream( source, palette.size() ),
	table( PaletteTable( palette ) )
{
}

int CIndexedDeviceRGBImageDecodingStream::Read( void* buffer, int count )
{
	// Entries are copied as they are, so the palette's CRGBColor layout is the layout of the
	// output pixels.
	return 3 * readEntries( buffer, WholePixels( count, 3 ), table );
}

int CIndexedDeviceRGBImageDecodingStream::Skip( int count )
{
	return static_cast<int>( 3 * skipElements( WholePixels( count, 3 ), 1 ) );
}

CIndexedDeviceCMYKImageDecodingStream::CIndexedDeviceCMYKImageDecodingStream( CReadImageStream* source,
	const Twk::CArray<uint32_t>& palette ) :
	CIndexedDecodingStream( source, palette.size() ),
	table( PaletteTable( palette ) )
{
}

// Unlike the DeviceCMYK stream this one does not convert to RGB: each pixel is the palette's
// 32-bit entry, so counts go in fours.
int CIndexedDeviceCMYKImageDecodingStream::Read( void* buffer, int count )
{
	return 4 * readEntries( buffer, WholePixels( count, 4 ), table );
}

int CIndexedDeviceCMYKImageDecodingStream::Skip( int count )
{
	return static_cast<int>( 4 * skipElements( WholePixels( count, 4 ), 1 ) );
}

CIndexedCalGrayImageDecodingStream::CIndexedCalGrayImageDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette,
	const double whitePoint[3], double gamma ) :
	CIndexedDecodingStream( source, palette.size() )
{
	color.MakeXyzToRGB();
	// The table stays empty without a transform, and Read must not reach it in that state.
	if( color.Get() == nullptr ) {
		return;
	}
	const std::vector<uint8_t> entries = PaletteTable( palette );
	std::vector<double> xyz( entries.size() * 3 );
	for( size_t i = 0; i < entries.size(); i++ ) {
		// The colour conversion runs once per palette entry, at most 256 times, instead of once
		// per pixel.
		CalGrayXyz( entries[i] / 255.0, whitePoint, gamma, xyz.data() + 3 * i );
	}
	std::vector<CRGBColor> rgb( entries.size() );
	color.Get()->Transform( xyz.data(), rgb.data(), static_cast<int>( entries.size() ) );
	for( const CRGBColor& entry : rgb ) {
		table.push_back( InvertedLuma( entry ) );
	}
}

int CIndexedCalGrayImageDecodingStream::Read( void* buffer, int count )
{
	WholePixels( count, 1 );
	if( count == 0 ) {
		return 0;
	}
	// Called only for its error: it keeps mapBytes away from a table that was left empty.
	color.Required();
	const int n = readElements( buffer, count, 1 );
	mapBytes( static_cast<uint8_t*>( buffer ), n, table );
	return n;
}

int CIndexedCalGrayImageDecodingStream::Skip( int count )
{
	return static_cast<int>( skipElements( count, 1 ) );
}

CIndexedCalRGBImageDecodingStream::CIndexedCalRGBImageDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette,
	const CCalRGBCalibration& calibration ) :
	CIndexedDecodingStream( source, palette.size() )
{
	if( !IsUsableCalibration( calibration ) ) {
		raiseInvalidFile();
	}
	color.MakeXyzToRGB();
	if( color.Get() == nullptr ) {
		return;
	}
	const std::vector<CRGBColor> entries = PaletteTable( palette );
	std::vector<double> xyz( entries.size() * 3 );
	for( size_t i = 0; i < entries.size(); i++ ) {
		// Entry bytes are scaled to 0..1 and named by field, so the order in which CRGBColor
		// stores them does not matter here.
		ColorConversion::CalRGBToXYZ( calibration, entries[i].Red / 255.0, entries[i].Green / 255.0, entries[i].Blue / 255.0, xyz[3 * i],
			xyz[3 * i + 1], xyz[3 * i + 2] );
	}
	table.resize( entries.size() );
	color.Get()->Transform( xyz.data(), table.data(), static_cast<int>( entries.size() ) );
}

int CIndexedCalRGBImageDecodingStream::Read( void* buffer, int count )
{
	const int pixels = WholePixels( count, 3 );
	if( pixels == 0 ) {
		return 0;
	}
	// Raises if the constructor could not fill the table; readEntries would otherwise compute its
	// last index from a size of 0.
	color.Required();
	return 3 * readEntries( buffer, pixels, table );
}

int CIndexedCalRGBImageDecodingStream::Skip( int count )
{
	// One index byte stands for three output bytes: a count of 30 passes over 10 source bytes and
	// answers 30.
	return static_cast<int>( 3 * skipElements( WholePixels( count, 3 ), 1 ) );
}

CIndexedLabImageDecodingStream::CIndexedLabImageDecodingStream( CReadImageStream* source, const Twk::CArray<CLabPaletteEntry>& palette,
	const CDecodePair decode[3], const double whitePoint[3] ) :
	CIndexedDecodingStream( source, palette.size() )
{
	color.MakeXyzToRGB();
	if( color.Get() == nullptr ) {
		return;
	}
	double scale[3];
	for( int c = 0; c < 3; c++ ) {
		// Stretches a palette byte over the component's decode range: with Min -100 and Max 100,
		// byte 0 gives -100 and byte 255 gives 100.
		scale[c] = ( decode[c].Max - decode[c].Min ) / 255;
	}
	const std::vector<CLabPaletteEntry> entries = PaletteTable( palette );
	std::vector<double> xyz( entries.size() * 3 );
	for( size_t i = 0; i < entries.size(); i++ ) {
		const CLabPaletteEntry& t = entries[i];
		ColorConversion::LabToXYZ( whitePoint, t[0] * scale[0] + decode[0].Min, t[1] * scale[1] + decode[1].Min,
			t[2] * scale[2] + decode[2].Min, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2] );
	}
	table.resize( entries.size() );
	color.Get()->Transform( xyz.data(), table.data(), static_cast<int>( entries.size() ) );
}

int CIndexedLabImageDecodingStream::Read( void* buffer, int count )
{
	const int pixels = WholePixels( count, 3 );
	if( pixels == 0 ) {
		return 0;
	}
	// The palette was converted in the constructor, or not at all; in the second case this raises
	// before the lookup.
	color.Required();
	return 3 * readEntries( buffer, pixels, table );
}

int CIndexedLabImageDecodingStream::Skip( int count )
{
	return static_cast<int>( 3 * skipElements( WholePixels( count, 3 ), 1 ) );
}

} // namespace Image
