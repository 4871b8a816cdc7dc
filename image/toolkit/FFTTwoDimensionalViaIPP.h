// The two-dimensional discrete Fourier transform of 32-bit floats: complex
// arrays both ways, real arrays to their full complex spectrum and back, and
// real arrays to the non-redundant half of the spectrum and back. The FFT skew
// finder makes one for its 1024 x 1024 samples.
#pragma once

#include "framework/Object.h"

#include <complex>
#include <cstdint>

struct IppiFFTSpec_R_32f;
struct IppiFFTSpec_C_32fc;

namespace Image {

// Arrays are row-major; steps are the distances between rows in bytes, at
// least the row's bytes (width x 8 for complex rows, width x 4 for real rows).
// Forward transforms are not scaled; inverse ones divide by width x height, so
// an inverse after a forward gives the input back.
template<class T>
class IFFTTwoDim : public virtual Twk::IObject {
public:
	using CComplex = std::complex<T>;

	virtual int GetWidth() const = 0;
	virtual int GetHeight() const = 0;
	virtual void ForwardComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep ) = 0;
	virtual void InverseComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep ) = 0;
	// Rows 0 to height / 2 of the spectrum; the others are their conjugates
	// (row height - y, column x is the conjugate of row y, column (width - x) mod width).
	virtual void ForwardRealHalf( const T* source, int sourceStep, CComplex* destination, int destinationStep ) = 0;
	// The full spectrum.
	virtual void ForwardReal( const T* source, int sourceStep, CComplex* destination, int destinationStep ) = 0;
	// From rows 0 to height / 2 of a spectrum.
	virtual void InverseRealHalf( const CComplex* source, int sourceStep, T* destination, int destinationStep ) = 0;
	// From the full spectrum, of which only the columns 0 to width / 2 are read.
	virtual void InverseReal( const CComplex* source, int sourceStep, T* destination, int destinationStep ) = 0;
};

// Over the signal-processing kit's FFTs. All buffers are made at construction;
// they are shared by the calls, so one object serves one thread at a time.
// Sides are powers of two from 1 to MaxSide (internal error otherwise); a kit
// that fails to initialise or to set up the size raises
// ERR_IMAGE_MATH_IPP_NOT_INITIALIZED, a transform that fails
// ERR_IMAGE_MATH_IPP_INTERNAL_ERROR.
class CFFTTwoDimensionalViaIPP : public IFFTTwoDim<float> {
public:
	static constexpr int MaxSide = 8192;

	CFFTTwoDimensionalViaIPP( int width, int height );
	~CFFTTwoDimensionalViaIPP() override;
	CFFTTwoDimensionalViaIPP( const CFFTTwoDimensionalViaIPP& ) = delete;
	CFFTTwoDimensionalViaIPP& operator=( const CFFTTwoDimensionalViaIPP& ) = delete;

	int GetWidth() const override { return width; }
	int GetHeight() const override { return height; }
	void ForwardComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep ) override;
	void InverseComplex( const CComplex* source, int sourceStep, CComplex* destination, int destinationStep ) override;
	void ForwardRealHalf( const float* source, int sourceStep, CComplex* destination, int destinationStep ) override;
	void ForwardReal( const float* source, int sourceStep, CComplex* destination, int destinationStep ) override;
	void InverseRealHalf( const CComplex* source, int sourceStep, float* destination, int destinationStep ) override;
	void InverseReal( const CComplex* source, int sourceStep, float* destination, int destinationStep ) override;

private:
	int width;
	int height;
	IppiFFTSpec_R_32f* realSpec = nullptr;
	uint8_t* realSpecBuffer = nullptr;
	uint8_t* realWork = nullptr;
	IppiFFTSpec_C_32fc* complexSpec = nullptr;
	uint8_t* complexSpecBuffer = nullptr;
	uint8_t* complexWork = nullptr;
	// The packed spectrum (width x height floats) and the full spectrum.
	float* packed = nullptr;
	CComplex* full = nullptr;

	void Initialize();
	void FreeBuffers() noexcept;
	int RealRowBytes() const { return width * 4; }
	int ComplexRowBytes() const { return width * 8; }
};

} // namespace Image
