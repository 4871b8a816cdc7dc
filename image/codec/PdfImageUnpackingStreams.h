// Read streams that decode the samples of PDF images into the library's
// pixel bytes: decode arrays (scaled back to the sample width, or as 32-bit
// floats), the device and calibrated colour spaces, Lab, ICC-based and
// indexed spaces. Gray output is CGrayColor (0 white), colour output
// CRGBColor (blue, green, red); the indexed CMYK stream gives 4-byte CMYK
// pixels for a CMYK stage further down a chain.
//
// Shared rules:
// - each stream holds its source by a counted reference; Reset and GetName
//   are the source's;
// - Read and Skip count output elements (GetElementSize gives their bytes):
//   bytes, or the 16-bit samples and floats of the decode-array streams; a
//   stream asks its source in the source's own elements (bytes of a byte
//   source, floats of a float source), so that the streams chain and none
//   writes more than it was asked for;
// - a request that is not a whole number of output pixels is an internal
//   error; a source that delivers a broken pixel raises
//   ERR_IMAGE_INVALID_IMAGE_FILE with the source's name;
// - 16-bit samples arrive as two bytes, least significant first;
// - the calibrated, Lab and ICC-based streams convert through a transform of
//   the colour-management helper made at creation; without one their Read
//   raises ERR_IMAGE_COMPONENT_NOT_AVAILABLE. DeviceCMYK falls back to a
//   fixed formula.
#pragma once

#include "image/codec/ImageStreams.h"
#include "image/color/ColorConverters.h"
#include "image/module/RleStroke.h"

#include "framework/Containers.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace Image {

class IColorManagementSystemHelper;
class IColorTransform;

// A (minimum, maximum) pair of a component's decode range.
struct CDecodePair {
	double Min = 0;
	double Max = 1;
};

// The source and the shared checks of every decoding stream.
class CPdfDecodingStream : public CReadImageStream {
public:
	void Reset() override;
	Twk::CUnicodeString GetName() override;

protected:
	// source not null.
	explicit CPdfDecodingStream( CReadImageStream* source );

	// Reads up to count elements of elementSize bytes into buffer, asking the
	// source in its own elements; whole elements delivered (a trailing part of
	// one is dropped). A source whose elements do not divide elementSize is
	// the internal error.
	int readElements( void* buffer, int64_t count, int elementSize );
	// Skips count elements of elementSize bytes; whole elements skipped.
	int64_t skipElements( int64_t count, int elementSize );
	// ERR_IMAGE_INVALID_IMAGE_FILE with the source's name unless n is a
	// multiple of the pixel size.
	void checkDelivered( int n, int pixelSize );
	// Source elements in one element of elementSize bytes (internal error
	// unless whole).
	int sourceUnitsPerElement( int elementSize ) const;
	[[noreturn]] void raiseInvalidFile();

private:
	const Twk::CPtr<CReadImageStream> source;
};

// The profiles and the one transform of a stream, released through the
// helper when the stream goes (the transform first).
class CStreamColorTransform {
public:
	CStreamColorTransform();
	~CStreamColorTransform();
	CStreamColorTransform( const CStreamColorTransform& ) = delete;
	CStreamColorTransform& operator=( const CStreamColorTransform& ) = delete;

	bool IsHelperAvailable() const;
	IColorManagementSystemHelper& Helper() { return *helper; }
	// Keeps the profile for release; null passes.
	void* Own( void* profile );
	// The helper's transform from the source profile and format to its sRGB
	// profile in the format 1 (blue, green, red); none when the RGB profile
	// or the transform is not made.
	void MakeToRGB( void* sourceProfile, uint32_t sourceFormat );
	// The helper's CIE XYZ profile (doubles, format 10) to RGB.
	void MakeXyzToRGB();
	IColorTransform* Get() const { return transform; }
	// The transform, or ERR_IMAGE_COMPONENT_NOT_AVAILABLE.
	IColorTransform& Required() const;

private:
	Twk::CPtr<IColorManagementSystemHelper> helper;
	std::vector<void*> profiles;
	IColorTransform* transform = nullptr;
};

// Decode arrays: sample s of component i becomes s x scale_i + Dmin_i, with
// scale_i = (Dmax_i - Dmin_i) / the largest sample. Scaled streams clamp that
// to [0, 1] (NaN as 0) and give it times the largest sample, truncated, as a
// sample again; non-scaled ones give it as a 32-bit float.
template<class TSample, int Components, bool Scaled>
class CDecodeArrayStream : public CPdfDecodingStream {
public:
	using TOutput = std::conditional_t<Scaled, TSample, float>;
	static constexpr uint32_t MaxSample = static_cast<uint32_t>( std::numeric_limits<TSample>::max() );

	// decode: one pair a component.
	CDecodeArrayStream( CReadImageStream* source, const CDecodePair* decode );

	// count: elements of TOutput, whole pixels; answers the elements made.
	int Read( void* buffer, int count ) override;
	// Skips count samples (whole pixels); answers the samples skipped.
	int Skip( int count ) override;
	int GetElementSize() const override { return static_cast<int>( sizeof( TOutput ) ); }

private:
	std::vector<TSample> samples;
	double minimum[Components];
	double scale[Components];
};

template<class TSample>
using COneComponentScaledDecodeArrayStream = CDecodeArrayStream<TSample, 1, true>;
template<class TSample>
using CThreeComponentsScaledDecodeArrayStream = CDecodeArrayStream<TSample, 3, true>;
template<class TSample>
using CFourComponentsScaledDecodeArrayStream = CDecodeArrayStream<TSample, 4, true>;
template<class TSample>
using COneComponentNonScaledDecodeArrayStream = CDecodeArrayStream<TSample, 1, false>;
template<class TSample>
using CThreeComponentsNonScaledDecodeArrayStream = CDecodeArrayStream<TSample, 3, false>;
template<class TSample>
using CFourComponentsNonScaledDecodeArrayStream = CDecodeArrayStream<TSample, 4, false>;

// One sample a pixel to a gray byte: 255 - trunc(s / max x 255).
template<class TSample>
class CDeviceGrayImageDecodingStream : public CPdfDecodingStream {
public:
	explicit CDeviceGrayImageDecodingStream( CReadImageStream* source );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<TSample> samples;
};

// Samples R, G, B to the bytes trunc(B / max x 255), ... G, ... R.
template<class TSample>
class CDeviceRGBImageDecodingStream : public CPdfDecodingStream {
public:
	explicit CDeviceRGBImageDecodingStream( CReadImageStream* source );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<TSample> samples;
};

// Samples C, M, Y, K to 3 bytes: through the default CMYK profile's transform
// (percent floats, format 5) where the helper is there, else (255 - Y) x
// (255 - K) / 255 and so on; 16-bit samples go to 8 bits first
// (s x 255 / 65535) for the formula.
template<class TSample>
class CDeviceCMYKImageDecodingStream : public CPdfDecodingStream {
public:
	explicit CDeviceCMYKImageDecodingStream( CReadImageStream* source );
	int Read( void* buffer, int count ) override;
	// count output bytes, a multiple of 3: count / 3 x 4 samples.
	int Skip( int count ) override;

private:
	std::vector<TSample> samples;
	std::vector<float> percent;
	CStreamColorTransform color;
};

// A = (s / max) ^ gamma, X, Y, Z = A x the white point, through the
// transform, then the inverted luma as one gray byte.
template<class TSample>
class CCalGrayImageDecodingStream : public CPdfDecodingStream {
public:
	CCalGrayImageDecodingStream( CReadImageStream* source, const double whitePoint[3], double gamma );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<TSample> samples;
	double white[3];
	double gamma;
	std::vector<double> xyz;
	std::vector<CRGBColor> rgb;
	CStreamColorTransform color;
};

// A, B, C = s / max, X, Y, Z by ColorConversion::CalRGBToXYZ, through the
// transform. A matrix row that sums to 0 (or to no number) is refused at
// creation with ERR_IMAGE_INVALID_IMAGE_FILE and the source's name.
template<class TSample>
class CCalRGBImageDecodingStream : public CPdfDecodingStream {
public:
	CCalRGBImageDecodingStream( CReadImageStream* source, const CCalRGBCalibration& calibration );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<TSample> samples;
	CCalRGBCalibration calibration;
	std::vector<double> xyz;
	CStreamColorTransform color;
};

// Lab triples as 64-bit floats, X, Y, Z by
// ColorConversion::LabToXYZ, through the transform.
class CLabImageDecodingStream : public CPdfDecodingStream {
public:
	CLabImageDecodingStream( CReadImageStream* source, const double whitePoint[3] );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	double white[3];
	std::vector<double> lab;
	std::vector<double> xyz;
	CStreamColorTransform color;
};

// Samples of an embedded ICC profile's space to RGB: N = 1 bytes to a gray
// byte (format 3), N = 3 bytes (format 4), N = 4 floats from 0 to 1 (given
// in percent, format 5). With the helper there,
// N other than 1, 3, 4 is an internal error, and a profile that does not open
// or does not fit N is ERR_IMAGE_INVALID_IMAGE_FILE with the source's name.
class CICCBasedImageDecodingStream : public CPdfDecodingStream {
public:
	CICCBasedImageDecodingStream( CReadImageStream* source, uint32_t components, const void* profile, size_t profileSize );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	const uint32_t components;
	std::vector<uint8_t> bytes;
	std::vector<float> floats;
	std::vector<CRGBColor> rgb;
	CStreamColorTransform color;
};

// Indexed spaces: one index byte a pixel. An index at or past the palette's
// end takes its last entry; an empty palette is refused at creation with
// ERR_IMAGE_INVALID_IMAGE_FILE and the source's name. Entries past 256 are
// never reached and not kept.
using CLabPaletteEntry = std::array<uint8_t, 3>;

class CIndexedDecodingStream : public CPdfDecodingStream {
protected:
	CIndexedDecodingStream( CReadImageStream* source, size_t paletteSize );
	// Every index byte of data replaced by its entry of table (a byte each).
	static void mapBytes( uint8_t* data, int count, const std::vector<uint8_t>& table );
	// Indices read into the index buffer, their entries written to buffer.
	template<class TEntry>
	int readEntries( void* buffer, int pixels, const std::vector<TEntry>& table );

	std::vector<uint8_t> indices;
};

// Gray levels with 0 black: the index gives 255 - its entry.
class CIndexedDeviceGrayImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedDeviceGrayImageDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<uint8_t> table;
};

// CRGBColor entries copied as they are.
class CIndexedDeviceRGBImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedDeviceRGBImageDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<CRGBColor> table;
};

// Entries of four bytes C, M, Y, K as they lie in memory, copied.
class CIndexedDeviceCMYKImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedDeviceCMYKImageDecodingStream( CReadImageStream* source, const Twk::CArray<uint32_t>& palette );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<uint32_t> table;
};

// The calibrated and Lab indexed streams convert their palette through the
// transform once, at creation; a pixel is its entry's result.
class CIndexedCalGrayImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedCalGrayImageDecodingStream( CReadImageStream* source, const Twk::CArray<uint8_t>& palette, const double whitePoint[3],
		double gamma );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<uint8_t> table;
	CStreamColorTransform color;
};

// Entries in CRGBColor order: A from red, B from green, C from blue.
class CIndexedCalRGBImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedCalRGBImageDecodingStream( CReadImageStream* source, const Twk::CArray<CRGBColor>& palette,
		const CCalRGBCalibration& calibration );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<CRGBColor> table;
	CStreamColorTransform color;
};

// Entries L, a, b as bytes, each decoded as t x (max - min) / 255 + min.
class CIndexedLabImageDecodingStream : public CIndexedDecodingStream {
public:
	CIndexedLabImageDecodingStream( CReadImageStream* source, const Twk::CArray<CLabPaletteEntry>& palette, const CDecodePair decode[3],
		const double whitePoint[3] );
	int Read( void* buffer, int count ) override;
	int Skip( int count ) override;

private:
	std::vector<CRGBColor> table;
	CStreamColorTransform color;
};

} // namespace Image
